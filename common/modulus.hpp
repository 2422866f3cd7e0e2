#pragma once

#include <cstdint>

namespace common {

// The modulus of every answer that is reduced: a prime, so every 1 <= j < m is invertible.
// Users widen it to 64 bits before dividing; all dividends they form are non-negative,
// so a remainder lies in 0 ... m-1.
inline constexpr std::int32_t m = 1'000'000'007;

}  // namespace common
