#pragma once

// The instruction-set tiers the project's vector kernels are written for, which of them this
// processor runs, and which one the programs use.
//
// Each kernel is written once, in a generic form, and compiled once per tier inside a
// target region (TIER_REGION_BEGIN / TIER_REGION_END below). A region gives the functions
// written inside it the tier's instructions through function target attributes, rather than
// building the whole unit with -m flags: the inline functions of the standard library and of
// our own headers that the unit also instantiates stay baseline code, so the linker can never
// hand a baseline caller a copy built for AVX-512. A run uses the best tier the processor has;
// tests, fuzz targets and benchmarks may pick another one (there is no way to do so from the
// programs' command line or environment).

#include <cstddef>
#include <span>
#include <string_view>

namespace common::simd {

enum class tier {
  portable,  // any processor: plain C++, the compiler's 16-byte vectors
#if defined(__x86_64__)
  avx2,    // AVX2 with BMI1 and POPCNT (Intel Haswell, AMD Zen and later)
  avx512,  // AVX-512 F, BW, VL, VBMI and VBMI2, with BMI2 and the above (Ice Lake, Zen 4)
#endif
};

// Every tier this build has, from the most widely available to the fastest.
std::span<const tier> built_tiers();

// The name of a tier, as tests and benchmarks print it: "portable", "AVX2", "AVX-512".
std::string_view name(tier t);

// True when this processor (and its operating system) runs code of tier t.
bool supported(tier t);

// The tier the kernels run now: the last supported one of built_tiers(), unless use() chose
// another.
tier active();

// Makes the kernels run tier t from now on, in every thread.
// @param supported(t)
void use(tier t);

// Uses tier t for as long as it lives, then the tier used before.
class scoped_tier {
 public:
  explicit scoped_tier(tier t) : previous_(active()) { use(t); }
  ~scoped_tier() { use(previous_); }
  scoped_tier(const scoped_tier&) = delete;
  scoped_tier& operator=(const scoped_tier&) = delete;

 private:
  tier previous_;
};

}  // namespace common::simd

// A region of functions compiled for a tier's instructions (x86-64 only): everything defined
// between TIER_REGION_BEGIN(TIER_AVX2_FEATURES) and TIER_REGION_END. Include every header
// before the region: what a header defines inside it would be built for the tier too.
#if defined(__x86_64__)
#define TIER_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TIER_REGION_BEGIN(features) \
  TIER_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TIER_REGION_END TIER_PRAGMA(clang attribute pop)
#else
#define TIER_REGION_BEGIN(features) TIER_PRAGMA(GCC push_options) TIER_PRAGMA(GCC target(features))
#define TIER_REGION_END TIER_PRAGMA(GCC pop_options)
#endif
#define TIER_AVX2_FEATURES "avx2,bmi,popcnt"
#define TIER_AVX512_FEATURES "avx2,bmi,popcnt,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"
#endif
