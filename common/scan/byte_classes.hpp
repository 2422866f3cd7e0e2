#pragma once

// The reader's classes of 64 bytes at once (digits and whitespace), on any processor, through
// the masks of common/byte_masks.hpp.

#include <cstdint>

#include "common/byte_masks.hpp"

namespace common {

// Bit i of `digits` is set when byte i of a window is a decimal digit, of `spaces` when it is
// C-locale whitespace.
struct byte_classes {
  std::uint64_t digits = 0;
  std::uint64_t spaces = 0;
};

inline byte_classes classify_portable(const char* p) {
  return {mask64(p, digit_bytes), mask64(p, space_bytes)};
}

}  // namespace common
