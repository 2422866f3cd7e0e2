#pragma once

// The lattice-ball sum where theta^b, b = (n - 1) mod p, has its coefficients in closed form
// (exponent.hpp: modulo p, theta^(n-1) is theta^b shifted by p and 2p below q^(3p)), which is
// every b up to 11 (n = 1 ... 12, and those plus any multiple of p), each by one of three ways:
//   b = 0, 1      outright: 1 and theta, |k| steps;
//   b = 2 ... 10  even: the divisor sums for b squares, by Dirichlet's hyperbola
//                 (divisor_sums.hpp): about (pi/4) k*k steps;
//   b = 3 ... 11  odd: theta times theta^(b-1), whose coefficients a sieve gives a segment at a
//                 time (theta_sieve.hpp): about k*k log log k*k steps.
// Each is shared among threads, with no table (a few MB a thread for the sieve's segments).

#include <climits>
#include <cstdint>
#include <functional>

#include "ballsum/running/thresholds.hpp"
#include "common/modulus.hpp"

namespace ballsum {

// The ways above, and the b each takes.
enum class closed_way { none, outright, divisor_sums, times_theta };
constexpr closed_way way_of(std::uint64_t b) {
  if (b <= 1) return closed_way::outright;
  if (b > 11) return closed_way::none;
  return b % 2 == 0 ? closed_way::divisor_sums : closed_way::times_theta;
}
// Whether theta^power is one of those.
constexpr bool has_closed_form(std::uint64_t power) {
  return way_of(power) != closed_way::none;
}

// objem(b, t), the number of integer vectors of length b with squared length at most t,
// modulo p, for a b with a closed form: about sqrt(t) steps for b <= 10, and t for b = 11
// (the tests').
// @param has_closed_form(b), t < 2^31, p an odd prime below 2^30 above b
std::uint64_t closed_form_count(std::uint64_t b, std::uint64_t t, std::uint64_t p);

struct closed_form_options {
  // Threads to share the sum among (0: default_threads(k*k)), and how many besides the
  // caller's may be started (tests use it to refuse threads).
  unsigned threads = 0;
  unsigned thread_starts = UINT_MAX;
  // Called now and then from k*k = closed_form_progress_from on, on the calling thread, with
  // the share of the work done so far.
  std::function<void(double)> progress = {};
  // The prime the sum is reduced modulo: m, unless a test takes a small one.
  std::uint64_t modulus = static_cast<std::uint64_t>(common::m);
  // Targets of the sieve's segments (0: its own; tests take small ones).
  std::uint64_t segment = 0;
};

// The memory a closed form's sum takes with `threads` threads (besides the threads
// themselves, which the threads take): the sieve's scratch, one a thread.
// @param 1 <= n, |k| <= k_limit, has_closed_form((n - 1) mod p)
std::uint64_t closed_form_bytes(std::int64_t n, std::int64_t k, unsigned threads,
                                std::uint64_t modulus = static_cast<std::uint64_t>(common::m));

// The sum modulo p.
// @param 1 <= n, |k| <= k_limit, has_closed_form((n - 1) mod p)
// @throws std::invalid_argument where the modulus cannot be used (prime_problem) or where
//         theta^((n-1) mod p) has no closed form here; common::memory_refusal where the
//         budget does not hold one thread's scratch
std::int64_t closed_form_sum(std::int64_t n, std::int64_t k,
                             const closed_form_options& options = {});

}  // namespace ballsum
