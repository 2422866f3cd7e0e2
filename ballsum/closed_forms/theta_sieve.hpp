#pragma once

// theta^b for odd b from 3 to 11 as theta times theta^(b-1), whose coefficients r_(b-1) are
// the divisor sums of divisor_sums.hpp. With N_b(t) = objem(b, t),
//   sum over c >= 1 of 2c N_b(T - c*c) = sum over c >= 1 and x of 2c N_(b-1)(T - c*c - x*x)
//                                      = sum over i <= T of r_(b-1)(i) W(T - i),
// r_(b-1)(0) = 1 and W(s) the sum of 2c over the points c >= 1, x with c*c + x*x <= s. Both
// are taken a segment of i at a time, with no table of either:
// - r_(b-1)(i) for every i of the segment by a sieve: each divisor sum is, past the power of 2
//   in i, multiplicative, h(i) = product of h(q^e) over the prime powers q^e of i, with
//   h(q^e) = sum over a <= e of psi1(q)^a q^(t a) psi2(q)^(e-a) for q odd (psi1 and psi2 each
//   1 or chi); the primes up to sqrt(i) are divided out of i's odd part a segment at a time
//   (an exact division is a multiplication by q's inverse modulo 2^32), and what is left is 1
//   or a prime;
// - r_10's last term, the sum of x^4 - 6 x^2 y^2 + y^4 over x^2 + y^2 = i, and the differences
//   V(s) = W(s) - W(s-1) = sum of 2c over c*c + x*x = s, by walking the points of the
//   segment's annulus (an eighth of them: about (pi/8) points per i), each line y <= x from
//   where it left off in the segment before.
// Time about T log log T (the sieve's hits: about 3 10^9 at k = 46339) plus (pi/8) T points,
// shared among threads a run of segments at a time; memory a few MB a thread.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/arithmetic/modular.hpp"

namespace ballsum::theta_sieve {

// Whether theta^b is one of those.
constexpr bool has(std::uint64_t b) {
  return b == 3 || b == 5 || b == 7 || b == 9 || b == 11;
}

// Targets of a segment: a power of two (tests take small ones, to reach every edge of the
// segments and of their runs with small k).
inline constexpr std::uint64_t default_segment = std::uint64_t{1} << 15;

// The sum over the targets T (with their weights) of sum over c >= 1 of 2c objem(b, T - c*c),
// modulo p, as parts to share among threads (a run of segments each), with the scratch each
// thread works in.
class sum_over_c {
 public:
  // @param has(b), every T < 2^31, p an odd prime below 2^30 above b, segment a power of two
  //        from 64 on
  sum_over_c(std::uint64_t b, std::span<const shift> targets, const modular& mod,
             std::uint64_t segment = default_segment);
  ~sum_over_c();
  sum_over_c(const sum_over_c&) = delete;
  sum_over_c& operator=(const sum_over_c&) = delete;

  std::uint64_t parts() const;
  std::uint64_t steps(std::uint64_t part) const;
  // What the sum works out once (theta_sieve.cpp), and what a thread works in, made for it
  // once, its tables charged to the process's budget: scratch_bytes() each.
  struct plan;
  class scratch;
  struct scratch_deleter {
    void operator()(scratch* space) const;
  };
  using scratch_ptr = std::unique_ptr<scratch, scratch_deleter>;
  std::uint64_t scratch_bytes() const;
  // @throws common::memory_refusal where the budget does not hold it
  scratch_ptr make_scratch() const;
  std::uint64_t sum(std::uint64_t part, scratch& space) const;

 private:
  std::unique_ptr<plan> plan_;
};

// W(x), the sum of 2c over the points c >= 1, y with c*c + y*y <= x, exactly (below 2^48 for
// x < 2^31): also the sum over c >= 1 of 2c objem(1, x - c*c), theta's own sum over c.
// About sqrt(x) steps.
std::uint64_t w_at(std::uint64_t x);

// r_(b-1)(j) modulo p for j = from ... from + count - 1, by the sieve as the sum takes them
// (tests). @param has(b), from + count <= 2^31
std::vector<std::uint64_t> coefficients(std::uint64_t b, std::uint64_t from, std::uint64_t count,
                                        const modular& mod,
                                        std::uint64_t segment = default_segment);

}  // namespace ballsum::theta_sieve
