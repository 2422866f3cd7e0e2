#pragma once

// The inner loop of the series (see series.cpp): sums of windows of the stored coefficients,
// one function per tier of vector instructions (see common/simd.hpp), all from one generic
// loop (series_kernel.inl).
//
// The series is stored as pairs: pairs[2i] = p_i and pairs[2i+1] = g_i = i p_i mod m, each
// below m. An accumulator is a pair too, (B, G) for one target j, kept below 2^32 and
// congruent modulo m to the sums it stands for.

#include <cstdint>

#include "common/simd.hpp"

namespace ballsum::kernel {

// Targets are taken in rows of this many; a range of targets given to sweep is a whole
// number of rows, and the pairs readable below index 0 (zeros) hold a row.
inline constexpr std::uint64_t row = 64;
// Values of c summed between two reductions of an accumulator: a tile. A pair read for c is
// read again for c + 1 some 2c targets later, so a tile of c reads about 16 c (tile) bytes of
// pairs between the first and the last read of each; it is the largest of 32, 16 and 8 that
// keeps c (tile) within the sweep's `reach`. By default that is the per-core cache: on a 2-core
// AMD EPYC (1 MB of L2 a core), tiles of 32 up to c = 1536 and of 8 from c = 3072 on summed 5
// to 15% more terms a second than tiles of 16 everywhere.
inline constexpr std::uint64_t largest_tile = 32;  // at most 32: see the .inl
inline constexpr std::uint64_t default_reach = 49152;

constexpr std::uint64_t tile_at(std::uint64_t c, std::uint64_t reach) {
  std::uint64_t tile = largest_tile;
  while (tile > 8 && c * tile > reach)
    tile /= 2;
  return tile;
}

struct sweep_range {
  const std::uint32_t* pairs;  // pair i at pairs + 2i; pairs from -row on are readable
  std::uint32_t* acc;          // the accumulators of the targets first, first + 1, ...
  std::uint64_t first;         // first target
  std::uint64_t count;         // targets, a multiple of `row`
  std::uint64_t c_begin;       // values of c: c_begin <= c < c_end, c >= 1
  std::uint64_t c_end;
  std::uint64_t reach = default_reach;  // see tile_at
};

// For each target j of the range and each c of the range with c*c <= j + row - 1 (the pairs
// below index 0 are zero, so c*c > j adds nothing): adds pair j - c*c to j's accumulator.
// Every pair read must be final: c_begin^2 >= count suffices.
using sweep_function = void (*)(const sweep_range&);

void sweep_portable(const sweep_range& r);
#if defined(__x86_64__)
void sweep_avx2(const sweep_range& r);
void sweep_avx512(const sweep_range& r);
#endif

// The sweep of tier t (which the processor must support).
sweep_function sweep_for(common::simd::tier t);

}  // namespace ballsum::kernel
