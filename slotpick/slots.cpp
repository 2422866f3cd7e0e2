#include "slotpick/slots.hpp"

#include <sys/random.h>

#include <chrono>
#include <random>
#include <utility>

namespace slotpick {
namespace {

// A seed nobody can predict from the input: the kernel's randomness, or, should it not be
// there, the clock and where this process's stack lies.
std::uint64_t unpredictable_seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  const auto now = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return now ^ reinterpret_cast<std::uintptr_t>(&seed);
}

}  // namespace

sparse_slots::sparse_slots() : sparse_slots(unpredictable_seed()) {}

sparse_slots::sparse_slots(std::uint64_t seed)
    : entries_(std::size_t{1} << initial_bits), size_(std::size_t{1} << initial_bits) {
  std::mt19937_64 random(seed);
  for (auto& table : random_)
    for (std::uint64_t& value : table)
      value = random();
}

std::uint32_t& sparse_slots::taken(std::int32_t slot) {
  const std::size_t mask = size_ - 1;
  for (std::size_t i = home(slot);; i = (i + 1) & mask) {
    if (entries_[i].slot == slot) return entries_[i].taken;
    if (entries_[i].slot == 0) {
      if (2 * (used_ + 1) > size_) {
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
  common::table<entry> bigger(2 * size_);  // both held while the entries move over
  const common::table<entry> old = std::exchange(entries_, std::move(bigger));
  const std::size_t old_size = std::exchange(size_, 2 * size_);
  ++bits_;
  const std::size_t mask = size_ - 1;
  for (std::size_t j = 0; j < old_size; ++j) {
    const entry& e = old[j];
    if (e.slot == 0) continue;
    std::size_t i = home(e.slot);
    while (entries_[i].slot != 0)
      i = (i + 1) & mask;
    entries_[i] = e;
  }
}

}  // namespace slotpick
