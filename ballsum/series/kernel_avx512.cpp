// The AVX-512 sweeps: sub-rows of eight 64-byte vectors (their sums and weighted sums take 24
// of the 32 registers; 4% less time than four at k = 4500 on one CPU of an AMD EPYC; the exact
// sums 16). Only the functions inside the region use AVX-512 (see common/simd.hpp).
#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ballsum/series/kernel.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_FEATURES_avx512)
namespace ballsum::kernel {
namespace {

typedef std::uint64_t u64x8 __attribute__((vector_size(64)));

u64x8 mul_low(u64x8 a, u64x8 b) {
  return reinterpret_cast<u64x8>(
      _mm512_maskz_mul_epu32(0xff, reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
}

u64x8 widened(const std::uint32_t* p) {
  return reinterpret_cast<u64x8>(
      _mm512_maskz_cvtepu32_epi64(0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

constexpr bool unsigned_min = true;

constexpr std::size_t register_bytes = 64;

#include "ballsum/series/kernel.inl"

}  // namespace

void sweep_avx512(const sweep_range& r) {
  sweep_rows<64, 8>(r);
}
void exact_avx512(const exact_range& r) {
  exact_rows<64, 8>(r);
}

}  // namespace ballsum::kernel
TIER_REGION_END
