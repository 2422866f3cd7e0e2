#include "common/simd.hpp"

#include <array>
#include <atomic>
#include <cassert>

namespace common::simd {
namespace {

constexpr std::array tiers = {
    tier::portable,
#if defined(__x86_64__)
    tier::avx2,
    tier::avx512,
#endif
};

bool ask_processor(tier t) {
  switch (t) {
    case tier::portable:
      return true;
#if defined(__x86_64__)
    // libgcc's answers include the operating system's: it must save the wider registers.
    case tier::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("popcnt");
    case tier::avx512:
      return ask_processor(tier::avx2) && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vbmi2");
#endif
  }
  return false;
}

tier best() {
  tier found = tier::portable;
  for (const tier t : tiers) {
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
  return tiers;
}

std::string_view name(tier t) {
  switch (t) {
    case tier::portable:
      return "portable";
#if defined(__x86_64__)
    case tier::avx2:
      return "AVX2";
    case tier::avx512:
      return "AVX-512";
#endif
  }
  return "?";
}

bool supported(tier t) {
  static const std::array<bool, tiers.size()> answers = [] {
    std::array<bool, tiers.size()> a{};
    for (std::size_t i = 0; i < tiers.size(); ++i)
      a[i] = ask_processor(tiers[i]);
    return a;
  }();
  return answers[static_cast<std::size_t>(t)];
}

tier active() {
  return chosen().load(std::memory_order_relaxed);
}

void use(tier t) {
  assert(supported(t));
  chosen().store(t, std::memory_order_relaxed);
}

}  // namespace common::simd
