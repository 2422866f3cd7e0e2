#pragma once

// Small helpers for building test inputs.

#include <string>

namespace testing_support {

// `piece` written `times` times over.
inline std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

}  // namespace testing_support
