#pragma once

// The memory a process may take for its tables, and the tables themselves.
//
// A limit read is a limit kept: every large table of the programs (ballsum's series and
// accumulators, nestprod's stack of open pairs, slotpick's counters and table of slots) is a
// table_memory, which takes its bytes from one budget per process before it touches a page.
// A table the budget cannot hold is the program's own error (memory_refusal, which each
// program turns into its message, with both figures), never the kernel's: neither a failed mapping
// half-way nor, inside a container, the out-of-memory killer. Since every program decides from the
// budget alone (how many threads, which kind of table), more memory never fails where less
// succeeded.

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

namespace common {

// What a table asked for that the process's memory could not give it: the bytes it would
// have taken in all, and what it could have had (all it holds and what the budget has left);
// or, where the budget held them, that the system refused them. Caught as std::bad_alloc by
// what needs no more than that.
class memory_refusal : public std::bad_alloc {
 public:
  memory_refusal(std::uint64_t needed, std::uint64_t may_use, bool by_system)
      : needed_(needed), may_use_(may_use), by_system_(by_system) {}
  const char* what() const noexcept override { return "memory refused"; }
  std::uint64_t needed() const { return needed_; }
  std::uint64_t may_use() const { return may_use_; }
  bool by_system() const { return by_system_; }

 private:
  std::uint64_t needed_;
  std::uint64_t may_use_;
  bool by_system_;
};

// A size as the programs' messages give it, in MB of 2^20 bytes: what is needed rounded up,
// what there is rounded down, so that the figures never make a refusal look like a fit.
std::string megabytes_up(std::uint64_t bytes);
std::string megabytes_down(std::uint64_t bytes);

// "needs 5 MB of memory; this process may use 4 MB", or "needs 5 MB of memory, which is not
// available" where the system refused what the budget held: the need rounded up and what the
// process may use rounded down, so that the figures never make a refusal look like a fit.
std::string memory_shortfall(std::uint64_t needed, std::uint64_t may_use, bool by_system = false);
inline std::string memory_shortfall(const memory_refusal& refused) {
  return memory_shortfall(refused.needed(), refused.may_use(), refused.by_system());
}

class memory_budget {
 public:
  // What the process still needs besides its tables once the budget is first asked for: the
  // heap's growth for small objects (glibc grows it in steps of 128 KiB), the stack's, and
  // the kernel's own memory for the process. Kept back from every limit; the tests that run
  // the programs under limits in small steps check that it is enough.
  static constexpr std::uint64_t reserve = std::uint64_t{512} << 10;
  // What the budget holds whatever the limits leave, taken from the reserve: a first small
  // block, so that an input that needs no table to speak of answers wherever the process can
  // start (nestprod's first block of open pairs, slotpick's counters for a few slots).
  static constexpr std::uint64_t first_block = std::uint64_t{128} << 10;

  // A budget of `bytes` (tests give one of their own to the tables they make).
  explicit memory_budget(std::uint64_t bytes) : left_(bytes) {}
  memory_budget(const memory_budget&) = delete;
  memory_budget& operator=(const memory_budget&) = delete;

  // The process's budget, counted the first time it is asked for: the least, over every
  // limit the process runs under, of what that limit leaves now, less `reserve` (and at least
  // first_block):
  //   - physical memory: all of the machine's;
  //   - RLIMIT_AS: what the process can still map (found by mapping, and unmapping at once,
  //     untouched pages);
  //   - RLIMIT_DATA: the same for private writable mappings (heap, tables);
  //   - each cgroup with a memory limit, and each above it: the limit less what the group
  //     holds now that cannot be reclaimed (see cgroup_limits: all it is charged for but its
  //     file cache and reclaimable kernel memory, which the kernel drops for new pages, counted
  //     so that the same run in a fresh group decides the same whatever the kernel's charge
  //     batches hold), less the program's code (which it keeps faulting back in) and, when
  //     the input is a file, its readahead window (pages being read cannot be dropped until
  //     the read completes).
  // One for the whole process, whoever asks: the limits are the process's, not a table's or a
  // thread's, so two budgets would each count the same room; tables default to it, and tests
  // that want a budget of their own make one.
  static memory_budget& process();

  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

  // Takes `bytes`; false, taking nothing, when fewer are left.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

 private:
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
  // @throws memory_refusal when the budget does not hold cost(bytes), or the system refuses
  explicit table_memory(std::uint64_t bytes, memory_budget& budget = memory_budget::process());
  ~table_memory() { release(); }
  table_memory(table_memory&& other) noexcept;
  table_memory& operator=(table_memory&& other) noexcept;

  void* data() const { return data_; }
  std::uint64_t size() const { return bytes_; }  // bytes usable

  // Grows to at least `bytes`, keeping the contents; new bytes are zero. The pages of a
  // mapped table are moved by the kernel, never copied.
  // @throws memory_refusal, leaving the table as it was, when the budget or the system cannot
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
    if (count > UINT64_MAX / sizeof(T)) throw memory_refusal(UINT64_MAX, 0, false);
    return (count == 0 ? 1 : count) * sizeof(T);
  }
  table_memory memory_;
};

}  // namespace common
