#pragma once

#include <cstdint>
#include <vector>

namespace slotpick {

// Units taken from each slot, for slots numbered 1 ... n. Untouched slots have taken none.

// One counter per slot: for small n.
class dense_slots {
 public:
  explicit dense_slots(std::int32_t n) : taken_(static_cast<std::size_t>(n) + 1, 0) {}
  std::uint32_t& taken(std::int32_t slot) { return taken_[static_cast<std::size_t>(slot)]; }
  void prefetch(std::int32_t slot) const {
    __builtin_prefetch(taken_.data() + static_cast<std::size_t>(slot), 1);
  }

 private:
  std::vector<std::uint32_t> taken_;
};

// Counters only for the slots touched, in an open-addressing table (linear probing, at most
// half full): memory grows with the number of distinct slots the requests name, not with n.
class sparse_slots {
 public:
  sparse_slots() : entries_(std::size_t{1} << initial_bits) {}
  std::uint32_t& taken(std::int32_t slot);
  void prefetch(std::int32_t slot) const { __builtin_prefetch(entries_.data() + home(slot), 1); }

 private:
  static constexpr unsigned initial_bits = 10;
  struct entry {
    std::int32_t slot = 0;  // 0: free (slot numbers start at 1)
    std::uint32_t taken = 0;
  };
  std::size_t home(std::int32_t slot) const;
  void grow();

  std::vector<entry> entries_;
  unsigned bits_ = initial_bits;
  std::size_t used_ = 0;
};

}  // namespace slotpick
