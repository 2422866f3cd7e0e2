#pragma once

// Slot numbers crafted against a fixed hash, for slotpick's tests and benchmarks: those that a
// multiplicative hash (the top 14 bits of the product with 0x9E3779B97F4A7C15) sends to one
// place. A table hashed that way takes time that grows with the square of their count.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slotpick {

// The first `count` such slot numbers from 1 on (there are 131072 below 2^31).
inline std::vector<std::int32_t> crowded_slots(std::size_t count) {
  std::vector<std::int32_t> slots;
  for (std::uint64_t s = 1; slots.size() < count && s < (std::uint64_t{1} << 31); ++s) {
    if ((s * 0x9E3779B97F4A7C15ULL) >> 50 == 0) slots.push_back(static_cast<std::int32_t>(s));
  }
  return slots;
}

}  // namespace slotpick
