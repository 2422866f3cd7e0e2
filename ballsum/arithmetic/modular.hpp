#pragma once

// Arithmetic modulo an odd prime p below 2^30, and modulo p^2, for every way to the sum.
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
        p_squared_(p * p),
        reciprocal_(~std::uint64_t{0} / p),
        p_squared_reciprocal_(~std::uint64_t{0} / (p * p)) {
    assert(p >= 3 && p < (std::uint64_t{1} << 30) && p % 2 == 1);
  }

  constexpr std::uint64_t p() const { return p_; }
  constexpr std::uint64_t p_squared() const { return p_squared_; }

  // x mod p, for any x.
  constexpr std::uint64_t reduce(std::uint64_t x) const { return barrett(x, p_, reciprocal_); }
  // x mod p^2, for any x.
  constexpr std::uint64_t reduce_square(std::uint64_t x) const {
    return barrett(x, p_squared_, p_squared_reciprocal_);
  }

  // a * b mod p, for a, b < 2^32 (so a * b < 2^64).
  constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
    assert(a < (std::uint64_t{1} << 32) && b < (std::uint64_t{1} << 32));
    return reduce(a * b);
  }

  // For a factor a < p, known before what it multiplies: floor(a 2^32 / p), with which
  // mul_shoup takes a w mod p for any w < 2^32 in two multiplications that follow one another
  // (V. Shoup's way: the quotient is had from the precomputed one, not from the product).
  constexpr std::uint64_t shoup(std::uint64_t a) const {
    assert(a < p_);
    const std::uint64_t x = a << 32;
    const std::uint64_t q = quotient(x, reciprocal_);  // floor(x / p) or one less
    return x - q * p_ >= p_ ? q + 1 : q;
  }
  // a w mod p or that plus p, below 2p. With q = floor(shoup(a) w / 2^32), a w / p - 2 < q
  // <= a w / p. @param a < p, a_shoup = shoup(a), w < 2^32
  constexpr std::uint64_t mul_shoup(std::uint64_t a, std::uint64_t a_shoup, std::uint64_t w) const {
    assert(a < p_ && w < (std::uint64_t{1} << 32));
    return a * w - (a_shoup * w >> 32) * p_;
  }

  // a * b mod p^2, for a, b < p^2, in base-p digits: with a = a0 + p a1 and b = b0 + p b1,
  // a b = a0 b0 + p (a0 b1 + a1 b0) modulo p^2, where a0 b0 < p^2 < 2^60 and the middle sum
  // is below 2 p^2 < 2^61.
  constexpr std::uint64_t mul_square(std::uint64_t a, std::uint64_t b) const {
    assert(a < p_squared_ && b < p_squared_);
    const digits x = split(a);
    const digits y = split(b);
    const std::uint64_t sum = x.low * y.low + p_ * reduce(x.low * y.high + x.high * y.low);
    return sum >= p_squared_ ? sum - p_squared_ : sum;  // sum < p^2 + p (p - 1)
  }

  // The base-p digits of a < p^2: a = low + p high.
  struct digits {
    std::uint64_t low;
    std::uint64_t high;
  };
  constexpr digits split(std::uint64_t a) const {
    assert(a < p_squared_);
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
    return mul_square(y, reduce_square(2 + p_squared_ - xy));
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
  std::uint64_t p_squared_;
  std::uint64_t reciprocal_;
  std::uint64_t p_squared_reciprocal_;
};

}  // namespace ballsum

namespace ballsum {

// Arithmetic modulo an odd p below 2^30 in 32-bit words, in Montgomery's form (x stands for
// x 2^32 mod p): a product is three 32-bit multiplications and no division, for the sieve's
// many products of small residues (theta_sieve.cpp).
class montgomery {
 public:
  // @param p odd, 3 <= p < 2^30
  explicit constexpr montgomery(std::uint32_t p) : p_(p), negated_inverse_(negated_inverse(p)) {
    assert(p >= 3 && p < (std::uint32_t{1} << 30) && p % 2 == 1);
    const std::uint64_t r = (std::uint64_t{1} << 32) % p;
    r_squared_ = static_cast<std::uint32_t>(r * r % p);
  }

  constexpr std::uint32_t p() const { return p_; }
  // a b / 2^32 mod p, in 0 ... p-1: a b mod p where one of them is in Montgomery's form and
  // the other not, and the product's form where both are. @param a b < 2^32 p
  constexpr std::uint32_t mul(std::uint32_t a, std::uint32_t b) const {
    return reduce(static_cast<std::uint64_t>(a) * b);
  }
  // t / 2^32 mod p, in 0 ... p-1. @param t < 2^32 p
  constexpr std::uint32_t reduce(std::uint64_t t) const {
    const std::uint32_t q = static_cast<std::uint32_t>(t) * negated_inverse_;
    const auto u = static_cast<std::uint32_t>((t + static_cast<std::uint64_t>(q) * p_) >> 32);
    return u >= p_ ? u - p_ : u;  // u < 2p
  }
  // x in Montgomery's form, for any x < 2^32 (x 2^64 / 2^32: x r_squared < 2^32 p).
  constexpr std::uint32_t from_plain(std::uint32_t x) const { return mul(x, r_squared_); }
  // The plain residue of a value in Montgomery's form.
  constexpr std::uint32_t to_plain(std::uint32_t x) const { return reduce(x); }
  // (a + b) mod p. @param a, b < p
  constexpr std::uint32_t add(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t s = a + b;
    return s >= p_ ? s - p_ : s;
  }

  // The same, left below 2p (values from 0 to 2p stand for their residues): a product of
  // two of them is below 4p^2 < 2^32 p, and its reduction below 2p, so that chains of them
  // need no final subtraction until the end.
  constexpr std::uint32_t lazy_mul(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t t = static_cast<std::uint64_t>(a) * b;
    const std::uint32_t q = static_cast<std::uint32_t>(t) * negated_inverse_;
    return static_cast<std::uint32_t>((t + static_cast<std::uint64_t>(q) * p_) >> 32);
  }
  constexpr std::uint32_t lazy_add(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t s = a + b;  // below 4p < 2^32
    return s >= 2 * p_ ? s - 2 * p_ : s;
  }
  constexpr std::uint32_t lazy_negate(std::uint32_t a) const { return 2 * p_ - a; }

 private:
  // -1/p mod 2^32, by Newton's steps: each doubles the bits right (p p = 1 mod 8 to start).
  static constexpr std::uint32_t negated_inverse(std::uint32_t p) {
    std::uint32_t x = p;
    for (int i = 0; i < 4; ++i)
      x *= 2 - p * x;
    return ~x + 1;
  }

  std::uint32_t p_;
  std::uint32_t negated_inverse_;
  std::uint32_t r_squared_ = 0;  // 2^64 mod p
};

}  // namespace ballsum
