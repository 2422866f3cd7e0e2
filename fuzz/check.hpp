#pragma once

// How a fuzz target stops on a finding: it says which check failed and on what input, then
// traps, so that libFuzzer saves the input.

#include <cstdio>
#include <string_view>

namespace fuzz {

inline void require(bool holds, const char* check, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): '%.*s'\n", check, input.size(),
               static_cast<int>(input.size()), input.data());
  __builtin_trap();
}

}  // namespace fuzz
