// The lattice-ball sum through a power of the theta series.
//
// Let theta(q) = sum over all integers c of q^(c*c) = 1 + 2 (q + q^4 + q^9 + ...). Its power
// P = theta^e has as coefficient p_j the number of integer vectors of length e with squared
// length exactly j, so objem(e, J) = p_0 + ... + p_J. By symmetry every coordinate
// contributes the same to the sum of the L1 norms, so with e = n-1
//
//   objem2(n, K) = n * sum over c >= 1 of 2c * objem(n-1, K - c*c).
//
// P = theta^e satisfies theta * P' = e * theta' * P. Comparing the coefficients of q^(j-1):
//
//   j p_j = sum over c >= 1, c*c <= j of 2 ((e+1) c*c - j) p_(j - c*c)
//         = 2(e+1) A_j - 2j B_j,  with A_j = sum c*c p_(j-c*c),  B_j = sum p_(j-c*c).
//
// Each coefficient costs about sqrt(j) steps whatever e is. For e <= 1 the series is known
// outright and only the final sum over c is left. Modulo the prime m, e enters only
// through e mod m (p_j is a polynomial in e whose denominators divide j!), and the division
// by j is exact for every j < m: hence K = k*k < m.
//
// Layout of the work: p_j depends on p_(j-1), so consecutive coefficients are not
// independent, but the terms with c*c >= W of W consecutive coefficients only read
// coefficients before them. A block of `block` coefficients first takes those terms with
// vector arithmetic, then in sub-blocks of `sub_block` the terms with
// sub_block <= c*c < block, then one by one the few terms with c*c < sub_block.

#include "ballsum/series.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <limits>
#include <vector>

#include "ballsum/ballsum.hpp"
#include "common/modulus.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 mod = static_cast<u64>(common::m);
constexpr std::size_t block = 4096;    // coefficients finished together
constexpr std::size_t sub_block = 64;  // and inside a block
constexpr std::size_t lanes = 16;      // coefficients whose sums stay in registers
constexpr u64 tile = 32;               // values of c added per pass over a block
static_assert(block % sub_block == 0 && sub_block % lanes == 0);

// a, b < m < 2^30, so a*b < 2^60.
u64 mul_mod(u64 a, u64 b) {
  return a * b % mod;
}

// The largest c with c*c <= x.
u64 isqrt(u64 x) {
  u64 c = 0;
  for (u64 step = u64{1} << 16; step != 0; step >>= 1) {
    if ((c + step) * (c + step) <= x) c += step;
  }
  return c;
}

// The smallest c with c*c >= x.
u64 ceil_sqrt(u64 x) {
  const u64 c = isqrt(x);
  return c * c == x ? c : c + 1;
}

// For l < count and c_begin <= c < c_end:
//   weighted[l] += c*c * p[first + l - c*c],  plain[l] += p[first + l - c*c].
// Needs c_begin^2 >= count, so that every coefficient read precedes `first` (and is final),
// and p[first - c*c] readable down to index -block. count is a multiple of lanes. The caller
// bounds the sums: nothing here reduces.
__attribute__((target_clones("default", "avx2", "arch=x86-64-v4"))) void accumulate(
    const u32* p, u64 first, std::size_t count, u64 c_begin, u64 c_end, u64* weighted, u64* plain) {
  for (u64 c0 = c_begin; c0 < c_end; c0 += tile) {
    const u64 c1 = std::min(c0 + tile, c_end);
    for (std::size_t l0 = 0; l0 < count; l0 += lanes) {
      u64 w[lanes];
      u64 s[lanes];
      for (std::size_t l = 0; l < lanes; ++l) {
        w[l] = weighted[l0 + l];
        s[l] = plain[l0 + l];
      }
      for (u64 c = c0; c < c1; ++c) {
        const auto square = static_cast<u32>(c * c);  // c*c <= K < 2^31
        // May point below p, into the padding.
        const u32* source =
            p + static_cast<std::ptrdiff_t>(first + l0) - static_cast<std::ptrdiff_t>(square);
        // Kept as a loop (not unrolled) so that it is vectorised, with the 32 x 32 -> 64-bit
        // multiplication where the target has one.
#pragma GCC unroll 1
        for (std::size_t l = 0; l < lanes; ++l) {
          w[l] += u64{square} * source[l];
          s[l] += source[l];
        }
      }
      for (std::size_t l = 0; l < lanes; ++l) {
        weighted[l0 + l] = w[l];
        plain[l0 + l] = s[l];
      }
    }
  }
}

}  // namespace

std::uint64_t series_bytes(std::int64_t n, std::int64_t k) {
  if (n <= 2) return 0;
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  return (big_k + 1 + block) * sizeof(u32);
}

std::int64_t series_sum(std::int64_t n, std::int64_t k, std::uint64_t reduce_after) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  assert(n <= 2 || k * k < common::m);
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  const u64 n_mod = static_cast<u64>(n) % mod;
  // theta^0 = 1 and theta^1 = theta are known: objem(0, J) = 1 and objem(1, J) = 2 isqrt(J) + 1.
  if (n <= 2) {
    u64 sum = 0;
    for (u64 c = 1; c * c <= big_k; ++c) {
      const u64 count = n == 1 ? 1 : 2 * isqrt(big_k - c * c) + 1;
      sum = (sum + mul_mod(2 * c % mod, count)) % mod;
    }
    return static_cast<std::int64_t>(mul_mod(n_mod, sum));
  }

  const u64 e = static_cast<u64>(n - 1) % mod;
  const u64 twice_e1 = 2 * ((e + 1) % mod) % mod;

  // A weighted sum starts below m and gains c*c * p < c*c * m per term; it is reduced
  // before the c*c of its terms add up to more than `budget`, so it never exceeds
  // m + budget * m <= 2^64 - 1. A plain sum gains fewer than sqrt(K) + 1 < 2^16 terms
  // below m < 2^30 and stays below 2^46 without reduction.
  const u64 budget_max = (std::numeric_limits<u64>::max() - mod) / mod;
  const u64 budget = reduce_after == 0 ? budget_max : std::min(reduce_after, budget_max);

  // p[-block .. -1] are zero, so terms with c*c > j read zero instead of needing a test.
  std::vector<u32> storage(block + big_k + 1, 0);
  u32* const p = storage.data() + block;
  p[0] = 1;

  std::array<u64, block> weighted;
  std::array<u64, block> plain;
  std::array<u64, block> inverse;
  const u64 c_block = ceil_sqrt(block);
  const u64 c_sub = ceil_sqrt(sub_block);

  for (u64 first = 1; first <= big_k; first += block) {
    const auto count = static_cast<std::size_t>(std::min<u64>(block, big_k + 1 - first));
    weighted.fill(0);
    plain.fill(0);

    // Inverses of first ... first+count-1 from one power: inverse[l] = prefix / product.
    u64 product = 1;
    for (std::size_t l = 0; l < count; ++l) {
      inverse[l] = product;
      product = mul_mod(product, first + l);
    }
    u64 inverse_product = common::pow_mod(product, mod - 2);
    for (std::size_t l = count; l-- > 0;) {
      inverse[l] = mul_mod(inverse[l], inverse_product);
      inverse_product = mul_mod(inverse_product, first + l);
    }

    // Terms with c*c >= block, in runs whose squares add up to at most `budget`.
    const u64 c_max = isqrt(first + count - 1);
    for (u64 c = c_block; c <= c_max;) {
      u64 end = c;
      u64 squares = 0;
      while (end <= c_max && squares + end * end <= budget) {
        squares += end * end;
        ++end;
      }
      end = std::max(end, c + 1);  // one term alone, below m*m < 2^60, cannot overflow
      accumulate(p, first, block, c, end, weighted.data(), plain.data());
      for (u64& w : weighted)
        w %= mod;
      c = end;
    }

    // Now weighted < m; the remaining terms have c*c < block, all together less than
    // block^1.5 * m < 2^47.
    for (std::size_t s = 0; s < count; s += sub_block) {
      const u64 sub_first = first + s;
      const u64 c_end = std::min(c_block, isqrt(sub_first + sub_block - 1) + 1);
      if (c_sub < c_end) {
        accumulate(p, sub_first, sub_block, c_sub, c_end, weighted.data() + s, plain.data() + s);
      }
      for (std::size_t l = s; l < std::min(count, s + sub_block); ++l) {
        const u64 j = first + l;
        u64 a = weighted[l];
        u64 b = plain[l];
        for (u64 c = 1; c < c_sub && c * c <= j; ++c) {
          a += c * c * p[j - c * c];
          b += p[j - c * c];
        }
        const u64 numerator = (mul_mod(twice_e1, a % mod) + mod - mul_mod(2 * j % mod, b % mod));
        p[j] = static_cast<u32>(mul_mod(numerator % mod, inverse[l]));
      }
    }
  }

  // objem(n-1, J) = p_0 + ... + p_J, in place.
  for (u64 j = 1; j <= big_k; ++j)
    p[j] = static_cast<u32>((p[j] + u64{p[j - 1]}) % mod);
  u64 sum = 0;
  for (u64 c = 1; c * c <= big_k; ++c)
    sum = (sum + mul_mod(2 * c % mod, p[big_k - c * c])) % mod;
  return static_cast<std::int64_t>(mul_mod(n_mod, sum));
}

}  // namespace ballsum
