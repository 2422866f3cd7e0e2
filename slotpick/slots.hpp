#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/memory.hpp"

// Two ways to count the units taken from each slot, for slots numbered 1 ... n: a counter
// per slot, or counters for the slots touched alone. Untouched slots have taken none.

namespace slotpick {

// One counter per slot, as narrow as the capacity allows (Counter holds every count up to
// it), so that more of them stay in cache.
template <class Counter>
class dense_slots {
 public:
  // Zeroed by the kernel: for a large n the pages of slots never named stay untouched.
  // @throws std::bad_alloc when the memory budget does not hold them
  explicit dense_slots(std::int32_t n) : taken_(static_cast<std::uint64_t>(n) + 1) {}
  Counter& taken(std::int32_t slot) { return taken_[static_cast<std::uint64_t>(slot)]; }

  // The same counters through a plain pointer, to be held in a local: a byte counter may
  // alias anything, so a store through it would otherwise make the compiler reload the
  // pointer from this object after every update.
  struct view {
    Counter* taken_;
    Counter& taken(std::int32_t slot) const { return taken_[slot]; }
    void prefetch(std::int32_t slot) const { __builtin_prefetch(taken_ + slot, 1); }
  };
  view counters() { return view{taken_.data()}; }
  static std::uint64_t bytes(std::int32_t n) {
    return (static_cast<std::uint64_t>(n) + 1) * sizeof(Counter);
  }

 private:
  common::table<Counter> taken_;
};

// Counters only for the slots touched, in an open-addressing table (linear probing, at most
// half full): memory grows with the number of distinct slots the requests name, not with n.
// Its tables are charged to the memory budget: taken() throws std::bad_alloc when a larger
// one does not fit.
// The hash is simple tabulation with tables drawn at random for each table, so that no choice
// of slot numbers can crowd one part of it: with linear probing it keeps the expected cost of
// every lookup constant whatever the keys.
class sparse_slots {
 public:
  sparse_slots();
  explicit sparse_slots(std::uint64_t seed);  // the same tables for the same seed
  std::uint32_t& taken(std::int32_t slot);
  void prefetch(std::int32_t slot) const { __builtin_prefetch(entries_.data() + home(slot), 1); }
  std::uint64_t bytes() const { return size_ * sizeof(entry); }

  // Calls f(slot, taken) for every slot touched.
  template <class F>
  void for_each(F f) const {
    for (std::uint64_t i = 0; i < size_; ++i)
      if (entries_[i].slot != 0) f(entries_[i].slot, entries_[i].taken);
  }

 private:
  static constexpr unsigned initial_bits = 10;
  struct entry {
    std::int32_t slot = 0;  // 0: free (slot numbers start at 1)
    std::uint32_t taken = 0;
  };
  std::size_t home(std::int32_t slot) const {
    const auto x = static_cast<std::uint32_t>(slot);
    const std::uint64_t h = random_[0][x & 0xff] ^ random_[1][(x >> 8) & 0xff] ^
                            random_[2][(x >> 16) & 0xff] ^ random_[3][x >> 24];
    return static_cast<std::size_t>(h >> (64 - bits_));
  }
  void grow();

  std::array<std::array<std::uint64_t, 256>, 4> random_;
  common::table<entry> entries_;  // size_ of them (the table may round its size up)
  std::size_t size_ = 0;
  unsigned bits_ = initial_bits;
  std::size_t used_ = 0;
};

}  // namespace slotpick
