#pragma once

// The lattice-ball sum where theta^b, b = (n - 1) mod p, has its coefficients in closed form:
// b = 0 and 1 outright (1 and theta), b = 2, 4, 6 and 8 through classical divisor sums. Then
// objem(b, t) for each t = K - c*c (and K - c*c - p, K - c*c - 2p: see exponent.hpp) costs
// about sqrt(t) steps by Dirichlet's hyperbola, and the whole sum about |k| sqrt(k*k) steps
// (|k| for b <= 1), shared among threads, with no table.

#include <climits>
#include <cstdint>
#include <functional>

#include "common/modulus.hpp"

namespace ballsum {

// Whether theta^power is one of those.
constexpr bool has_closed_form(std::uint64_t power) {
  return power <= 2 || power == 4 || power == 6 || power == 8;
}

// objem(b, t), the number of integer vectors of length b with squared length at most t,
// modulo p, for a b with a closed form: about sqrt(t) steps.
// @param has_closed_form(b), t < 2^31, p an odd prime below 2^30
std::uint64_t closed_form_count(std::uint64_t b, std::uint64_t t, std::uint64_t p);

struct closed_form_options {
  // Threads to share the sum over c among (0: default_threads(k*k)), and how many besides the
  // caller's may be started (tests use it to refuse threads).
  unsigned threads = 0;
  unsigned thread_starts = UINT_MAX;
  // Called now and then from k*k = closed_form_progress_from on, on the calling thread, with
  // the share of the work done so far.
  std::function<void(double)> progress = {};
  // The prime the sum is reduced modulo: m, unless a test takes a small one.
  std::uint64_t modulus = static_cast<std::uint64_t>(common::m);
};

// From this k*k on (k = 16384: about a second of work on one CPU for theta^8), a closed form
// reports its progress.
inline constexpr std::uint64_t closed_form_progress_from = std::uint64_t{1} << 28;

// The sum modulo p.
// @param 1 <= n, |k| <= k_limit, has_closed_form((n - 1) mod p)
// @throws std::invalid_argument where the modulus cannot be used (prime_problem) or where
//         theta^((n-1) mod p) has no closed form here
std::int64_t closed_form_sum(std::int64_t n, std::int64_t k,
                             const closed_form_options& options = {});

}  // namespace ballsum
