// The portable sweep (any processor: 16-byte vectors), and the choice among the tiers'.
#include "ballsum/series/kernel.hpp"
#include "common/modulus.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ballsum::kernel {
namespace {

typedef std::uint64_t u64x2 __attribute__((vector_size(16)));

u64x2 mul_low(u64x2 a, u64x2 b) {
#if defined(__x86_64__)
  return reinterpret_cast<u64x2>(
      _mm_mul_epu32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#elif defined(__aarch64__)
  return vmull_u32(vmovn_u64(a), vmovn_u64(b));
#else
  return (a & 0xffff'ffff) * (b & 0xffff'ffff);
#endif
}

u64x2 widened(const std::uint32_t* p) {
#if defined(__x86_64__)
  return reinterpret_cast<u64x2>(_mm_unpacklo_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
#elif defined(__aarch64__)
  return vmovl_u32(vld1_u32(p));
#else
  return u64x2{p[0], p[1]};
#endif
}

// The x86-64 baseline (SSE2) has no unsigned 32-bit minimum; AArch64 has one.
#if defined(__x86_64__)
constexpr bool unsigned_min = false;
#else
constexpr bool unsigned_min = true;
#endif

constexpr std::size_t register_bytes = 16;

#include "ballsum/series/kernel.inl"

static_assert(smallest_modulus == static_cast<std::uint64_t>(common::m),
              "the program's series reduces modulo m");

}  // namespace

// Sub-rows of 4 vectors: their sums and weighted sums take 12 registers, which the x86-64
// baseline's 16 and AArch64's 32 hold with the temporaries; the exact sums 8.
void sweep_portable(const sweep_range& r) {
  sweep_rows<16, 4>(r);
}
void exact_portable(const exact_range& r) {
  exact_rows<16, 4>(r);
}

sweep_function sweep_for(common::simd::tier t) {
  static constexpr std::array sweeps = {
#define BALLSUM_SWEEP_FORM(id, name, features, width, emulated) \
  common::simd::form<sweep_function>{common::simd::tier::id, sweep_##id},
      COMMON_SIMD_TIERS(BALLSUM_SWEEP_FORM)
#undef BALLSUM_SWEEP_FORM
  };
  return common::simd::pick(sweeps, t);
}

exact_function exact_for(common::simd::tier t) {
  static constexpr std::array sweeps = {
#define BALLSUM_EXACT_FORM(id, name, features, width, emulated) \
  common::simd::form<exact_function>{common::simd::tier::id, exact_##id},
      COMMON_SIMD_TIERS(BALLSUM_EXACT_FORM)
#undef BALLSUM_EXACT_FORM
  };
  return common::simd::pick(sweeps, t);
}

}  // namespace ballsum::kernel
