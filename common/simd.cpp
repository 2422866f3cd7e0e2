#include "common/simd.hpp"

#include <array>
#include <atomic>
#include <cassert>
#include <utility>

namespace common::simd {
namespace {

constexpr auto tier_list = [] {
  std::array<tier, tiers.size()> list{};
  for (std::size_t i = 0; i < tiers.size(); ++i)
    list[i] = tiers[i].t;
  return list;
}();

// What the processor says of each feature a tier names. libgcc's answers include the
// operating system's: it must save the wider registers.
struct feature_probe {
  std::string_view feature;
  bool (*present)();
};
#if defined(__x86_64__)
// Every feature of the x86-64 processors' vector and bit instructions that a tier may name, so
// that a new tier's row needs no probe of its own.
#define COMMON_SIMD_PROBE(feature)                               \
  {                                                              \
    feature, [] { return __builtin_cpu_supports(feature) != 0; } \
  }
constexpr feature_probe probes[] = {
    COMMON_SIMD_PROBE("popcnt"),       COMMON_SIMD_PROBE("sse3"),
    COMMON_SIMD_PROBE("ssse3"),        COMMON_SIMD_PROBE("sse4.1"),
    COMMON_SIMD_PROBE("sse4.2"),       COMMON_SIMD_PROBE("avx"),
    COMMON_SIMD_PROBE("avx2"),         COMMON_SIMD_PROBE("fma"),
    COMMON_SIMD_PROBE("bmi"),          COMMON_SIMD_PROBE("bmi2"),
    COMMON_SIMD_PROBE("pclmul"),       COMMON_SIMD_PROBE("vpclmulqdq"),
    COMMON_SIMD_PROBE("gfni"),         COMMON_SIMD_PROBE("avx512f"),
    COMMON_SIMD_PROBE("avx512bw"),     COMMON_SIMD_PROBE("avx512vl"),
    COMMON_SIMD_PROBE("avx512dq"),     COMMON_SIMD_PROBE("avx512cd"),
    COMMON_SIMD_PROBE("avx512vbmi"),   COMMON_SIMD_PROBE("avx512vbmi2"),
    COMMON_SIMD_PROBE("avx512ifma"),   COMMON_SIMD_PROBE("avx512vnni"),
    COMMON_SIMD_PROBE("avx512bitalg"), COMMON_SIMD_PROBE("avx512vpopcntdq"),
};
#undef COMMON_SIMD_PROBE
#else
constexpr std::array<feature_probe, 0> probes = {};  // no tier names a feature here yet
#endif

const feature_probe* probe_of(std::string_view feature) {
  for (const feature_probe& p : probes)
    if (p.feature == feature) return &p;
  return nullptr;
}

// Calls f(feature) for each feature of a comma-separated list, until f returns false.
template <class F>
bool each_feature(std::string_view features, F f) {
  while (!features.empty()) {
    const std::size_t comma = features.find(',');
    if (!f(features.substr(0, comma))) return false;
    features = comma == std::string_view::npos ? std::string_view() : features.substr(comma + 1);
  }
  return true;
}

// Whether the processor has every feature of a list; one no probe knows counts as missing.
bool has_all(std::string_view features) {
  return each_feature(features, [](std::string_view feature) {
    const feature_probe* p = probe_of(feature);
    return p != nullptr && p->present();
  });
}

tier best() {
  tier found = tier::portable;
  for (const tier t : tier_list) {
    if (supported(t)) found = t;
  }
  return found;
}

std::atomic<tier>& chosen() {
  static std::atomic<tier> t{best()};
  return t;
}

}  // namespace

std::span<const tier> built_tiers() {
  return tier_list;
}

bool supported(tier t) {
  static const std::array<bool, tiers.size()> answers = [] {
    std::array<bool, tiers.size()> a{};
    for (std::size_t i = 0; i < tiers.size(); ++i)
      a[i] = has_all(tiers[i].features);
    return a;
  }();
  return answers[static_cast<std::size_t>(t)];
}

std::string_view unprobed_feature(tier t) {
  std::string_view missing;
  each_feature(row(t).features, [&](std::string_view feature) {
    if (probe_of(feature) != nullptr) return true;
    missing = feature;
    return false;
  });
  return missing;
}

tier active() {
  return chosen().load(std::memory_order_relaxed);
}

void use(tier t) {
  assert(supported(t));
  chosen().store(t, std::memory_order_relaxed);
}

}  // namespace common::simd
