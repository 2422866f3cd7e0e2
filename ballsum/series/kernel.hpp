#pragma once

// The inner loops of the series (see series.cpp): sums of windows of the stored coefficients,
// one function per tier of vector instructions (see common/simd.hpp), all from one generic
// loop (series_kernel.inl).
//
// The series is stored as its coefficients p_i, each below 2^30, 4 bytes apiece. A target j
// has two sums, B_j and W_j: of p_(j - c*c) and of c*c p_(j - c*c) over the values of c swept
// so far. The sweep keeps them below 2^32 and congruent to the sums modulo the range's
// modulus (a multiple of the series' prime, see kernel_modulus); the exact sweep keeps them
// whole where the series needs them modulo the square of its prime.

#include <cstdint>

#include "common/simd.hpp"

namespace ballsum::kernel {

// Targets are taken in rows of this many; a range of targets given to sweep is a whole
// number of rows, and the coefficients readable below index 0 (zeros) hold a row.
inline constexpr std::uint64_t row = 64;
// Values of c summed between two reductions of an accumulator: a tile. A coefficient read for
// c is read again for c + 1 some 2c targets later, so a tile of c reads about 8 c (tile) bytes
// of coefficients between the first and the last read of each; it is the largest of 32, 16
// and 8 that keeps c (tile) within the sweep's `reach` (in values of c times tile: 8 bytes
// each), by default 768 KB of the per-core cache (1 MB of L2 on the 2-core AMD EPYC it was
// measured on, where half and twice the reach took the same time within 2% at k = 4500 on
// one CPU).
inline constexpr std::uint64_t largest_tile = 32;  // at most 32: see the .inl
inline constexpr std::uint64_t smallest_tile = 8;
inline constexpr std::uint64_t default_reach = 98304;  // * 8 bytes = 768 KB

constexpr std::uint64_t tile_at(std::uint64_t c, std::uint64_t reach) {
  std::uint64_t tile = largest_tile;
  while (tile > smallest_tile && c * tile > reach)
    tile /= 2;
  return tile;
}

// Values of c a thread sweeps at a time (see series.cpp): a tile of the largest size, so that
// a chunk is one tile where tiles are largest, and where they are smaller several, the last
// cut short at the chunk's end.
inline constexpr std::uint64_t c_chunk = largest_tile;

// The largest c a sweep takes: c*c - c0*c0 < 2^22 for c0 <= c < c0 + largest_tile (see the .inl).
inline constexpr std::uint64_t largest_c = 46340;

// The moduli the sweep's reductions hold for: from m up to a little past it (the bounds are
// in the .inl).
inline constexpr std::uint64_t smallest_modulus = 1'000'000'007;
inline constexpr std::uint64_t largest_modulus = 1'039'000'000;

// What the sweep reduces modulo for a series modulo the prime p: the least multiple of p
// from smallest_modulus on (m itself for m), which is congruent modulo p to what it stands for.
// @param 3 <= p < 2^30 (so that the multiple stays below largest_modulus for p < 3.9 * 10^7)
constexpr std::uint64_t kernel_modulus(std::uint64_t p) {
  return (smallest_modulus + p - 1) / p * p;
}

struct sweep_range {
  const std::uint32_t* p;  // coefficient i at p[i], below 2^30; from p[-row] on readable
  std::uint32_t* acc_b;    // B of the targets first, first + 1, ...
  std::uint32_t* acc_w;    // W of the same targets
  std::uint64_t first;     // first target
  std::uint64_t count;     // targets, a multiple of `row`
  std::uint64_t c_begin;   // values of c: c_begin <= c < c_end, 1 <= c <= largest_c
  std::uint64_t c_end;
  std::uint64_t reach = default_reach;  // see tile_at
  // B and W are kept congruent modulo this; smallest_modulus <= modulus <= largest_modulus,
  // and the coefficients below it.
  std::uint64_t modulus = smallest_modulus;
};

// For each target j of the range and each c of the range with c*c <= j + row - 1 (the
// coefficients below index 0 are zero, so c*c > j adds nothing): adds p_(j - c*c) to B_j and
// c*c p_(j - c*c) to W_j. Every coefficient read must be final: c_begin^2 >= count suffices.
using sweep_function = void (*)(const sweep_range&);

// The same sums, whole, in two 64-bit words a target: `digits` holds the low 32 bits of W and,
// above them, the low 32 bits of B; `high` holds W >> 32 and, from bit 48 on, B >> 32. A whole
// series' worth of values of c (up to largest_c) fits: B stays below 46340 * 2^30 < 2^46 and
// W below 46340^3 / 3 * 2^30 < 2^75, so W >> 32 stays below 2^48 and B >> 32 below 2^16. Two
// words a target rather than three (B and W's two words apart) make the end of each tile
// move a third fewer bytes (see the .inl).
struct exact_range {
  const std::uint32_t* p;  // as in sweep_range
  std::uint64_t* acc_digits;
  std::uint64_t* acc_high;
  std::uint64_t first;
  std::uint64_t count;
  std::uint64_t c_begin;
  std::uint64_t c_end;
  std::uint64_t reach = default_reach;
};

// B and W = w_low + 2^32 w_high of one target, from its two words.
struct exact_sums {
  std::uint64_t b;
  std::uint64_t w_low;
  std::uint64_t w_high;
};
inline constexpr int exact_b_shift = 48;  // of B >> 32 in `high`
constexpr exact_sums exact_value(std::uint64_t digits, std::uint64_t high) {
  return {(digits >> 32) + ((high >> exact_b_shift) << 32), digits & 0xffff'ffff,
          high & ((std::uint64_t{1} << exact_b_shift) - 1)};
}

// The two words of a target whose sums are B = s.b and W = s.w_low + 2^32 s.w_high (s.w_low
// may be 2^32 or more: its carry goes up), what exact_value reads back. B and W must be within
// the bounds above, as the sums of any values of c up to largest_c are.
struct exact_words {
  std::uint64_t digits;
  std::uint64_t high;
};
constexpr exact_words exact_words_of(const exact_sums& s) {
  return {(s.w_low & 0xffff'ffff) | (s.b << 32),
          (s.w_high + (s.w_low >> 32)) | ((s.b >> 32) << exact_b_shift)};
}

using exact_function = void (*)(const exact_range&);

// Each tier's sweeps, sweep_<tier> and exact_<tier>: the portable ones in series_kernel.cpp,
// the others in series_kernel_<tier>.cpp.
#define BALLSUM_KERNEL_FORMS(id, name, features, width, emulated) \
  void sweep_##id(const sweep_range& r);                          \
  void exact_##id(const exact_range& r);
COMMON_SIMD_TIERS(BALLSUM_KERNEL_FORMS)
#undef BALLSUM_KERNEL_FORMS

// The sweeps of tier t (which the processor must support).
sweep_function sweep_for(common::simd::tier t);
exact_function exact_for(common::simd::tier t);

}  // namespace ballsum::kernel
