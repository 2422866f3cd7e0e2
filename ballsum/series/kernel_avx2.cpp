// The AVX2 sweeps: sub-rows of four 32-byte vectors (their sums and weighted sums take 12 of
// the 16 registers; the exact sums, 64-bit, 8). Only the functions inside the region use AVX2 (see
// common/simd.hpp).
#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ballsum/series/kernel.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_FEATURES_avx2)
namespace ballsum::kernel {
namespace {

typedef std::uint64_t u64x4 __attribute__((vector_size(32)));

u64x4 mul_low(u64x4 a, u64x4 b) {
  return reinterpret_cast<u64x4>(
      _mm256_mul_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}

u64x4 widened(const std::uint32_t* p) {
  return reinterpret_cast<u64x4>(
      _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

constexpr bool unsigned_min = true;

constexpr std::size_t register_bytes = 32;

#include "ballsum/series/kernel.inl"

}  // namespace

void sweep_avx2(const sweep_range& r) {
  sweep_rows<32, 4>(r);
}
void exact_avx2(const exact_range& r) {
  exact_rows<32, 4>(r);
}

}  // namespace ballsum::kernel
TIER_REGION_END
