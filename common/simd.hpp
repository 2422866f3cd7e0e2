#pragma once

// The instruction-set tiers the project's vector kernels are written for, which of them this
// processor runs, and which one the programs use.
//
// Each kernel is written once, in a generic form, and compiled once per tier inside a target
// region (TIER_REGION_BEGIN / TIER_REGION_END below). A region gives the functions written
// inside it the tier's instructions through function target attributes, rather than building
// the whole unit with -m flags: the inline functions of the standard library and of our own
// headers that the unit also instantiates stay baseline code, so the linker can never hand a
// baseline caller a copy built for AVX-512. A run uses the best tier the processor has; tests,
// fuzz targets and benchmarks may pick another one (there is no way to do so from the
// programs' command line or environment).
//
// Adding a tier touches, here: its features macro below (TIER_<NAME>_FEATURES), its value in
// `tier` and its row in `tiers`; in simd.cpp, a probe for each feature it names that none has
// yet (a test fails on a feature without one). Then, for each family of kernels that has a form
// for it: the form's unit (the family's generic loop in a target region, with the tier's
// primitives), its declaration in the family's header, its row in the family's list of forms
// (see pick), the unit in the family's CMakeLists.txt (and, for an x86 tier, in its
// add_simde_forms, with the form in the tests' lists of forms: ballsum/tests/kernel_forms.cpp,
// common/tests/scan_test.cpp). A family without a form for a tier runs its best form below it.
// A tier for another architecture also needs its region macros at the end of this file.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// The processor features each tier's code may use, as the compilers' target attribute names
// them: the tier's target region compiles with exactly these, and the processor is asked for
// exactly these (see supported).
#define TIER_AVX2_FEATURES "avx2,bmi,popcnt"
#define TIER_AVX512_FEATURES "avx2,bmi,popcnt,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"

namespace common::simd {

// In rank order: each tier runs on fewer processors than the one before, and faster.
enum class tier : unsigned char {
  portable,
#if defined(__x86_64__)
  avx2,
  avx512,
#endif
};

struct tier_row {
  tier t;
  std::string_view name;      // as tests and benchmarks print it
  std::string_view features;  // what the tier's code may use beyond the baseline
};

// Every tier this build has, in rank order.
inline constexpr std::array tiers = {
    // Any processor: plain C++, which the compiler vectorises with the baseline's 16-byte
    // vectors (SSE2 on x86-64, NEON on AArch64).
    tier_row{tier::portable, "portable", ""},
#if defined(__x86_64__)
    // Intel Haswell, AMD Zen and later.
    tier_row{tier::avx2, "AVX2", TIER_AVX2_FEATURES},
    // Intel Ice Lake, AMD Zen 4 and later (not Skylake-X: no VBMI2).
    tier_row{tier::avx512, "AVX-512", TIER_AVX512_FEATURES},
#endif
};

constexpr bool rows_in_rank_order() {
  for (std::size_t i = 0; i < tiers.size(); ++i)
    if (static_cast<std::size_t>(tiers[i].t) != i) return false;
  return true;
}
static_assert(rows_in_rank_order(), "a tier's row sits at its rank");

constexpr const tier_row& row(tier t) {
  return tiers[static_cast<std::size_t>(t)];
}

// Every tier this build has, in rank order.
std::span<const tier> built_tiers();

// The name of a tier: "portable", "AVX2", "AVX-512".
constexpr std::string_view name(tier t) {
  return row(t).name;
}

// True when this processor (and its operating system, which must save the wider registers)
// has every feature of tier t.
bool supported(tier t);

// The first feature of tier t that this build cannot ask the processor about (so that the
// tier would never run); empty when it can ask about all of them.
std::string_view unprobed_feature(tier t);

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

// One form of a family of kernels: the tier it is built for, and its function.
template <class Function>
struct form {
  tier t;
  Function function;
};

// The form a family runs for tier t: its form for t, or else its best form below t. `forms`
// lists the family's forms in rank order, starting with the portable one.
template <class Function, std::size_t count>
constexpr Function pick(const std::array<form<Function>, count>& forms, tier t) {
  static_assert(count > 0);
  Function chosen = forms[0].function;
  for (const form<Function>& f : forms)
    if (f.t <= t) chosen = f.function;
  return chosen;
}

}  // namespace common::simd

// A region of functions compiled for a tier's instructions (x86-64 only): everything defined
// between TIER_REGION_BEGIN(TIER_AVX2_FEATURES) and TIER_REGION_END. Include every header
// before the region: what a header defines inside it would be built for the tier too. Where
// the tests build a tier's unit against SIMDe's portable intrinsics instead (TIER_THROUGH_SIMDE,
// on any processor: common/testing/simde/), the region is plain code.
#if defined(TIER_THROUGH_SIMDE)
#define TIER_REGION_BEGIN(features)
#define TIER_REGION_END
#elif defined(__x86_64__)
#define TIER_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TIER_REGION_BEGIN(features) \
  TIER_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TIER_REGION_END TIER_PRAGMA(clang attribute pop)
#else
#define TIER_REGION_BEGIN(features) TIER_PRAGMA(GCC push_options) TIER_PRAGMA(GCC target(features))
#define TIER_REGION_END TIER_PRAGMA(GCC pop_options)
#endif
#endif
