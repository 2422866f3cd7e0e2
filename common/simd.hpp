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
// Every tier is one row of COMMON_SIMD_TIERS below, its features beside it, and every list of
// the tiers follows that one: the enumeration and table here, the probes of their features in
// simd.cpp, each family's declarations and list of forms (COMMON_SIMD_TIERS applied to a macro
// of the family's own, as series_kernel.hpp and plain_scan.hpp do), the units the build takes
// and builds again through SIMDe (cmake/simd_tiers.cmake reads the rows), the forms the tests
// run, and the emulated processors CI runs the tests on. Adding a tier is its row, and for
// each family of kernels its unit, <family>_<id>.cpp, defining <function>_<id> for each of the
// family's functions (the family's generic loop in a target region, with the tier's
// primitives); a feature no tier named before needs its probe in simd.cpp (a test fails
// without one). A tier for another architecture also needs its region macros at the end of
// this file.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// The tiers, in rank order (each runs on fewer processors than the one before, and faster),
// one row each: TIER(id, name, features, width, emulated)
//   id        its value in `tier`, and the suffix of its units and of its forms' names;
//   name      as tests and benchmarks print it;
//   features  what its code may use beyond the baseline, as the compilers' target attribute
//             names them: its units' target regions compile with exactly these
//             (TIER_REGION_BEGIN(TIER_FEATURES_<id>)), and the processor is asked for exactly
//             these (see supported);
//   width     the bytes of its vectors;
//   emulated  the qemu-x86_64 processor model whose best tier it is, on which CI runs the
//             tests so that it is chosen and checked as on such a machine ("": none).
// The x86-64 tiers past the portable one, whatever the target: the tests build their units
// through SIMDe on any processor (COMMON_SIMD_SIMDE_TIERS below).
// Intel Haswell, AMD Zen and later.
#define TIER_FEATURES_avx2 "avx2,bmi,popcnt"
// Intel Ice Lake, AMD Zen 4 and later (not Skylake-X: no VBMI2).
#define TIER_FEATURES_avx512 "avx2,bmi,popcnt,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"
#define COMMON_SIMD_X86_WIDER_TIERS(TIER)           \
  TIER(avx2, "AVX2", TIER_FEATURES_avx2, 32, "max") \
  TIER(avx512, "AVX-512", TIER_FEATURES_avx512, 64, "")
#define TIER_FEATURES_portable ""
#if defined(__x86_64__)
// Any processor: plain C++, which the compiler vectorises with the baseline's 16-byte vectors.
#define COMMON_SIMD_PORTABLE_TIER(TIER) \
  TIER(portable, "portable", TIER_FEATURES_portable, 16, "qemu64")
#define COMMON_SIMD_WIDER_TIERS(TIER) COMMON_SIMD_X86_WIDER_TIERS(TIER)
#else
// Plain C++, which the compiler vectorises with the processor's 16-byte vectors (NEON).
#define COMMON_SIMD_PORTABLE_TIER(TIER) TIER(portable, "portable", TIER_FEATURES_portable, 16, "")
#define COMMON_SIMD_WIDER_TIERS(TIER)
#endif
// Every row of the target, and (COMMON_SIMD_WIDER_TIERS) those beyond the portable one, whose
// units each family adds to its own.
#define COMMON_SIMD_TIERS(TIER) COMMON_SIMD_PORTABLE_TIER(TIER) COMMON_SIMD_WIDER_TIERS(TIER)
// The tiers whose units the tests also build against SIMDe's portable intrinsics, on any
// processor (cmake/simde.cmake): those written with x86-64 intrinsics.
#define COMMON_SIMD_SIMDE_TIERS(TIER) COMMON_SIMD_X86_WIDER_TIERS(TIER)
namespace common::simd {

enum class tier : unsigned char {
#define COMMON_SIMD_ENUMERATOR(id, name, features, width, emulated) id,
  COMMON_SIMD_TIERS(COMMON_SIMD_ENUMERATOR)
#undef COMMON_SIMD_ENUMERATOR
};

struct tier_row {
  tier t;
  std::string_view name;      // as tests and benchmarks print it
  std::string_view features;  // what the tier's code may use beyond the baseline
};

// Every tier this build has, in rank order.
inline constexpr std::array tiers = {
#define COMMON_SIMD_ROW(id, name, features, width, emulated) tier_row{tier::id, name, features},
    COMMON_SIMD_TIERS(COMMON_SIMD_ROW)
#undef COMMON_SIMD_ROW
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
// between TIER_REGION_BEGIN(TIER_FEATURES_avx2) and TIER_REGION_END. Include every header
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
