#pragma once

// How a fuzz target stops on a finding: it says which check failed and on what input, then
// traps, so that libFuzzer saves the input.

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/simd.hpp"

namespace fuzz {

inline void require(bool holds, const char* check, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): '%.*s'\n", check, input.size(),
               static_cast<int>(input.size()), input.data());
  __builtin_trap();
}

// The tiers of the vector kernels this processor runs; the targets try each. The first call
// names those it skips.
inline const std::vector<common::simd::tier>& tiers() {
  static const std::vector<common::simd::tier> runnable = [] {
    std::vector<common::simd::tier> list;
    for (const common::simd::tier t : common::simd::built_tiers()) {
      if (common::simd::supported(t)) {
        list.push_back(t);
      } else {
        std::fprintf(stderr, "fuzz: this processor does not run the %.*s tier; it is skipped\n",
                     static_cast<int>(common::simd::name(t).size()), common::simd::name(t).data());
      }
    }
    return list;
  }();
  return runnable;
}

}  // namespace fuzz
