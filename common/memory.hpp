#pragma once

// The memory a process may take for its tables, and the tables themselves.
//
// A limit read is a limit kept: every large table of the programs (ballsum's series and
// accumulators, nestprod's stack of open pairs, slotpick's counters and table of slots) is a
// table_memory, which takes its bytes from one budget per process before it touches a page.
// A table the budget cannot hold is the program's own error (std::bad_alloc, which each
// program turns into its message), never the kernel's: neither a failed mapping half-way nor,
// inside a container, the out-of-memory killer. Since every program decides from the budget
// alone (how many threads, which kind of table), more memory never fails where less succeeded.

#include <atomic>
#include <cstdint>
#include <new>

namespace common {

class memory_budget {
 public:
  // What the process still needs besides its tables once the budget is first asked for: the
  // heap's growth for small objects (glibc grows it in steps of 128 KiB), the stack's, and
  // the kernel's own memory for the process. Kept back from every limit; the tests that run
  // the programs under limits in small steps check that it is enough.
  static constexpr std::uint64_t reserve = std::uint64_t{512} << 10;

  // A budget of `bytes` (tests give one of their own to the tables they make).
  explicit memory_budget(std::uint64_t bytes) : total_(bytes), left_(bytes) {}
  memory_budget(const memory_budget&) = delete;
  memory_budget& operator=(const memory_budget&) = delete;

  // The process's budget, counted the first time it is asked for: the least, over every
  // limit the process runs under, of what that limit leaves now, less `reserve`:
  //   - physical memory: all of the machine's;
  //   - RLIMIT_AS: the limit less the address space mapped now;
  //   - RLIMIT_DATA: the limit less the data mapped now (heap, private writable mappings);
  //   - each cgroup with a memory limit, and each above it: the limit less what the group
  //     holds now that cannot be reclaimed (all it is charged for but file cache, which the
  //     kernel drops for new pages: reading the input takes nothing for good), less the
  //     program's code (which it keeps faulting back in) and, when the input is a file, its
  //     readahead window (pages being read cannot be dropped until the read completes).
  static memory_budget& process();

  std::uint64_t total() const { return total_; }  // what it started with
  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

  // Takes `bytes`; false, taking nothing, when fewer are left.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

 private:
  std::uint64_t total_;
  std::atomic<std::uint64_t> left_;
};

// Zero-filled memory for a table, charged to a budget and given back when released. From
// `mapped_from` bytes on in pages of its own, mapped so that they can grow in place or move
// without being copied, and on huge pages where the system gives them on request (a fault
// per 2 MiB, and far fewer misses of the address translation cache for tables read at random);
// smaller tables come from the heap, which hands them out and back at once.
class table_memory {
 public:
  static constexpr std::uint64_t mapped_from = std::uint64_t{64} << 10;
  static constexpr std::uint64_t huge_page = std::uint64_t{2} << 20;

  // What a table of `bytes` takes from the budget: its pages (whole huge pages from
  // huge_page on, which the kernel may fill at any touch), and the page tables that map them.
  static std::uint64_t cost(std::uint64_t bytes);

  table_memory() = default;
  // @throws std::bad_alloc when the budget does not hold cost(bytes), or the system refuses
  explicit table_memory(std::uint64_t bytes, memory_budget& budget = memory_budget::process());
  ~table_memory() { release(); }
  table_memory(table_memory&& other) noexcept;
  table_memory& operator=(table_memory&& other) noexcept;

  void* data() const { return data_; }
  std::uint64_t size() const { return bytes_; }  // bytes usable

  // Grows to at least `bytes`, keeping the contents; new bytes are zero. The pages of a
  // mapped table are moved by the kernel, never copied.
  // @throws std::bad_alloc, leaving the table as it was, when the budget or the system cannot
  void grow(std::uint64_t bytes);

  // Gives the memory and its charge back; the table is then empty.
  void release();

 private:
  static std::uint64_t capacity_for(std::uint64_t bytes);

  memory_budget* budget_ = nullptr;
  void* data_ = nullptr;
  std::uint64_t bytes_ = 0;    // usable: the capacity asked for, rounded as it is mapped
  std::uint64_t charged_ = 0;  // cost(bytes_), taken from budget_
};

// A table of `count` values of T (trivially copyable, zero meaning zero) in table_memory.
template <class T>
class table {
 public:
  table() = default;
  explicit table(std::uint64_t count, memory_budget& budget = memory_budget::process())
      : memory_(bytes_for(count), budget) {}
  T* data() const { return static_cast<T*>(memory_.data()); }
  T& operator[](std::uint64_t i) const { return data()[i]; }
  std::uint64_t size() const { return memory_.size() / sizeof(T); }  // at least the count asked
  void grow(std::uint64_t count) { memory_.grow(bytes_for(count)); }
  void release() { memory_.release(); }

 private:
  static std::uint64_t bytes_for(std::uint64_t count) {
    if (count > UINT64_MAX / sizeof(T)) throw std::bad_alloc();
    return (count == 0 ? 1 : count) * sizeof(T);
  }
  table_memory memory_;
};

}  // namespace common
