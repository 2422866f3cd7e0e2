#pragma once

// Arithmetic modulo an odd prime p below 2^30, and modulo p^2, for the series (series.cpp).
// The program's p is m; the tests take small primes, with which every step of the series is
// reached at small k. Reductions are Barrett steps (a multiplication by a precomputed
// reciprocal), not divisions: the series reduces several times per coefficient.

#include <cassert>
#include <cstdint>

namespace ballsum {

class modular {
 public:
  // @param p an odd prime, 3 <= p < 2^30
  explicit constexpr modular(std::uint64_t p)
      : p_(p),
        square_(p * p),
        reciprocal_(~std::uint64_t{0} / p),
        square_reciprocal_(~std::uint64_t{0} / (p * p)) {
    assert(p >= 3 && p < (std::uint64_t{1} << 30) && p % 2 == 1);
  }

  constexpr std::uint64_t p() const { return p_; }
  constexpr std::uint64_t square() const { return square_; }

  // x mod p, for any x.
  constexpr std::uint64_t reduce(std::uint64_t x) const { return barrett(x, p_, reciprocal_); }
  // x mod p^2, for any x.
  constexpr std::uint64_t reduce_square(std::uint64_t x) const {
    return barrett(x, square_, square_reciprocal_);
  }

  // a * b mod p, for a, b < 2^32 (so a * b < 2^64).
  constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
    assert(a < (std::uint64_t{1} << 32) && b < (std::uint64_t{1} << 32));
    return reduce(a * b);
  }

  // a * b mod p^2, for a, b < p^2, in base-p digits: with a = a0 + p a1 and b = b0 + p b1,
  // a b = a0 b0 + p (a0 b1 + a1 b0) modulo p^2, where a0 b0 < p^2 < 2^60 and the middle sum
  // is below 2 p^2 < 2^61.
  constexpr std::uint64_t mul_square(std::uint64_t a, std::uint64_t b) const {
    assert(a < square_ && b < square_);
    const digits x = split(a);
    const digits y = split(b);
    const std::uint64_t sum = x.low * y.low + p_ * reduce(x.low * y.high + x.high * y.low);
    return sum >= square_ ? sum - square_ : sum;  // sum < p^2 + p (p - 1)
  }

  // The base-p digits of a < p^2: a = low + p high.
  struct digits {
    std::uint64_t low;
    std::uint64_t high;
  };
  constexpr digits split(std::uint64_t a) const {
    assert(a < square_);
    const std::uint64_t q = quotient(a, reciprocal_);
    const std::uint64_t rest = a - q * p_;
    return rest >= p_ ? digits{rest - p_, q + 1} : digits{rest, q};
  }

  // base^exponent mod p. @param base < p
  constexpr std::uint64_t pow(std::uint64_t base, std::uint64_t exponent) const {
    std::uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1) {
      if ((exponent & 1U) != 0) result = mul(result, base);
      base = mul(base, base);
    }
    return result;
  }
  // 1/x mod p, by Fermat's little theorem. @param 0 < x < p
  constexpr std::uint64_t inverse(std::uint64_t x) const {
    assert(x != 0 && x < p_);
    return pow(x, p_ - 2);
  }
  // 1/x mod p^2 from y = 1/x mod p: one Newton step, y (2 - x y), doubles the digits it is
  // right to. @param x < p^2, x y = 1 mod p
  constexpr std::uint64_t lift_inverse(std::uint64_t x, std::uint64_t y) const {
    const std::uint64_t xy = mul_square(x, y);
    return mul_square(y, reduce_square(2 + square_ - xy));
  }

 private:
  // x mod d with r = floor((2^64 - 1) / d): q = floor(x r / 2^64) is floor(x / d) or one
  // less (for an odd d, r = floor(2^64 / d), so x r / 2^64 > x / d - 1), so one subtraction
  // at most brings x - q d below d.
  static constexpr std::uint64_t quotient(std::uint64_t x, std::uint64_t r) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * r) >> 64);
  }
  static constexpr std::uint64_t barrett(std::uint64_t x, std::uint64_t d, std::uint64_t r) {
    const std::uint64_t rest = x - quotient(x, r) * d;
    return rest >= d ? rest - d : rest;
  }

  std::uint64_t p_;
  std::uint64_t square_;
  std::uint64_t reciprocal_;
  std::uint64_t square_reciprocal_;
};

}  // namespace ballsum
