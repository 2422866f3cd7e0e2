#include "slotpick/slots.hpp"

#include <utility>

namespace slotpick {

std::size_t sparse_slots::home(std::int32_t slot) const {
  // Fibonacci hashing: the top bits of the product spread consecutive slot numbers.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(slot) * 0x9E3779B97F4A7C15ULL) >>
                                  (64 - bits_));
}

std::uint32_t& sparse_slots::taken(std::int32_t slot) {
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = home(slot);; i = (i + 1) & mask) {
    if (entries_[i].slot == slot) return entries_[i].taken;
    if (entries_[i].slot == 0) {
      if (2 * (used_ + 1) > entries_.size()) {
        grow();
        return taken(slot);
      }
      ++used_;
      entries_[i].slot = slot;
      return entries_[i].taken;
    }
  }
}

void sparse_slots::grow() {
  std::vector<entry> old = std::exchange(entries_, std::vector<entry>(entries_.size() * 2));
  ++bits_;
  const std::size_t mask = entries_.size() - 1;
  for (const entry& e : old) {
    if (e.slot == 0) continue;
    std::size_t i = home(e.slot);
    while (entries_[i].slot != 0)
      i = (i + 1) & mask;
    entries_[i] = e;
  }
}

}  // namespace slotpick
