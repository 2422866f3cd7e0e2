#pragma once

#include <cstdint>

#include "common/reader.hpp"
#include "common/result.hpp"

namespace twopow {

// n * 2^(n-3) modulo m for n >= 4; 1 for n = 2; n itself for every other n <= 3 (so a
// negative n comes back unchanged). Constant memory, about 31 modular squarings.
std::int64_t value(std::int32_t n);

// Reads n (decimal, signed 32-bit) and computes value(n).
common::result<std::int64_t> solve(common::reader& in);

}  // namespace twopow
