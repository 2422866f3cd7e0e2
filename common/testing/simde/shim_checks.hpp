#pragma once

// The intrinsics that common/testing/simde/immintrin.h writes itself (SIMDe 0.7.4 lacks them),
// on plain arrays, so that a test built without SIMDe can compare them with the processor's
// own and with what SIMDe's neighbours of each give (shim_checks.cpp, built through SIMDe).

#include <cstdint>

namespace simde_checks {

// Each as its intrinsic, with vectors as arrays of their lanes and `out` holding what a store
// leaves (it is read first where the intrinsic writes only some lanes).
struct shims {
  void (*maskz_cvtepu32_epi64)(std::uint8_t k, const std::uint32_t* in8, std::uint64_t* out8);
  void (*mask_cvtepi64_storeu_epi32)(std::uint8_t k, const std::uint64_t* in8, std::uint32_t* out8);
  std::uint8_t (*cmplt_epu64_mask)(const std::uint64_t* a8, const std::uint64_t* b8);
  void (*mask_storeu_epi32)(std::uint16_t k, const std::uint32_t* in16, std::uint32_t* out16);
  void (*maskz_compress_epi8)(std::uint64_t k, const std::uint8_t* in64, std::uint8_t* out64);
  std::uint32_t (*bzhi_u32)(std::uint32_t x, unsigned n);
  std::uint64_t (*bzhi_u64)(std::uint64_t x, unsigned n);
  std::uint64_t (*pdep_u64)(std::uint64_t source, std::uint64_t mask);
};

// The shims of immintrin.h.
shims written();
// The same from intrinsics SIMDe has (and, for BMI2, which it lacks, a bit-by-bit loop).
shims neighbours();

}  // namespace simde_checks
