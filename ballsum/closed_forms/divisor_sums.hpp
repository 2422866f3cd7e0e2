#pragma once

// theta^b for even b from 2 to 10 through the classical divisor sums for b squares, with chi
// the character modulo 4 (chi(d) = 0 for even d, 1 for d = 1 and -1 for d = 3 mod 4) and, for
// j >= 1, r_b(j) the coefficient of q^j (the number of ways to write j as b squares):
//   r_2(j)  = 4 sum over d | j of chi(d)                                        (Jacobi)
//   r_4(j)  = 8 sum over d | j, 4 not dividing d, of d                          (Jacobi)
//   r_6(j)  = 16 sum over d | j of chi(j/d) d^2 - 4 sum over d | j of chi(d) d^2
//   r_8(j)  = 16 sum over d | j of (-1)^(j+d) d^3
//   r_10(j) = 4/5 sum over d | j of chi(d) d^4 + 64/5 sum over d | j of chi(j/d) d^4
//             + 8/5 sum over x^2 + y^2 = j of (x^4 - 6 x^2 y^2 + y^4)
// (the last checked against theta^10 taken by direct multiplication, in the tests). Each
// divisor sum is a Dirichlet convolution of two weights f and g, so that its running sum
// D(t) = sum over d e <= t of f(d) g(e) takes about sqrt(t) steps by Dirichlet's hyperbola:
// with F and G the sums of f and g up to x and u = floor(sqrt(t)),
//   D(t) = sum over i <= u of (f(i) G(t/i) + g(i) F(t/i)) - F(u) G(u)   (quotients rounded down),
// and objem(b, t) = 1 + r_b(1) + ... + r_b(t) is 1 plus the D's with their factors (and, for
// b = 10, the sum C(t) of x^4 - 6 x^2 y^2 + y^4 over the disc x^2 + y^2 <= t).
//
// Every F and G is a polynomial in x of degree at most 5 for each class of x modulo 4, so
// that a sum of F's or G's over many quotients is a combination of the quotients' power sums.
//
// The lattice-ball sum needs sum over c >= 1 of 2c objem(b, T - c*c). There the hyperbola's
// loops are turned about: for each i, the power sums over c of 2c q^e, q = (T - c*c)/i (each
// quotient a multiplication by i's reciprocal), by q's class, are taken once and combined
// with the coefficients of G and F and with f(i) and g(i): about (pi/4) T steps in all. The
// disc's term becomes a sum over the points of the disc x^2 + y^2 <= T of (x^4 - 6 x^2 y^2 +
// y^4) (R^2 + R), R = floor(sqrt(T - x^2 - y^2)), taken over an eighth of them (about (pi/8)
// T points), exactly in 128 bits.

#include <cstdint>
#include <span>
#include <vector>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/arithmetic/modular.hpp"

namespace ballsum::divisor_sums {

// Whether theta^b is one of those.
constexpr bool has(std::uint64_t b) {
  return b == 2 || b == 4 || b == 6 || b == 8 || b == 10;
}

// objem(b, t) modulo p, about sqrt(t) steps (and sqrt(t) more for the disc's term of b = 10).
// @param has(b), t < 2^31, p an odd prime below 2^30 above b
std::uint64_t count(std::uint64_t b, std::uint64_t t, const modular& mod);

// The sum over the targets T (with their weights) of sum over c >= 1 of 2c objem(b, T - c*c),
// modulo p, as parts to share among threads (their sum modulo p is the whole): their number,
// the steps each takes, and each part's sum.
class sum_over_c {
 public:
  // @param has(b), every T < 2^31, p an odd prime below 2^30 above b
  sum_over_c(std::uint64_t b, std::span<const shift> targets, const modular& mod);
  std::uint64_t parts() const { return parts_.size(); }
  std::uint64_t steps(std::uint64_t part) const { return parts_[part].steps; }
  std::uint64_t sum(std::uint64_t part) const;

 private:
  enum class kind { divisors, corners, disc };
  struct piece {
    kind what;
    shift target;
    std::uint64_t first;  // of the divisors i, or of the disc's lines x
    std::uint64_t last;
    std::uint64_t steps;
  };
  std::uint64_t b_;
  modular mod_;
  std::vector<piece> parts_;
};

}  // namespace ballsum::divisor_sums
