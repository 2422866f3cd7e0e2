#pragma once

#include <cstdint>
#include <functional>

#include "ballsum/k_limit.hpp"
#include "common/reader.hpp"
#include "common/result.hpp"

namespace ballsum {

// The sum, over every integer vector x of length n with x1^2 + ... + xn^2 <= k^2, of
// |x1| + ... + |xn|, modulo m; or why there is none: n < 0; |k| > k_limit; or more memory than
// the process's budget holds (common::memory_budget), even with one thread; where it does not
// hold one thread per CPU, fewer share the work. n = 0 gives 0 (only the empty vector) for
// every |k| up to k_limit; beyond it k is refused whatever n is.
// `progress`, when given, is told the share of the work done now and then during a long run
// (see series_options::progress).
common::result<std::int64_t> lattice_sum(std::int64_t n, std::int64_t k,
                                         const std::function<void(double)>& progress = {});

// Reads n and k (decimal, signed 64-bit) and computes lattice_sum.
common::result<std::int64_t> solve(common::reader& in,
                                   const std::function<void(double)>& progress = {});

}  // namespace ballsum
