#include "common/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "common/limits.hpp"

namespace common {
namespace {

constexpr std::uint64_t page = 4096;

std::uint64_t round_up(std::uint64_t x, std::uint64_t to) {
  return (x + to - 1) / to * to;
}

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t resource_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

// The most bytes the process can map now with `protection`, up to `limit`: found by mapping
// (and at once unmapping) sizes halved toward it, nothing touched. Every mapping counts toward
// RLIMIT_AS and every private writable one toward RLIMIT_DATA, so this is what those limits
// leave, measured rather than read (where /proc cannot be read it says nothing), and it grows
// with the limit.
std::uint64_t mappable(std::uint64_t limit, int protection) {
  std::uint64_t fits = 0;  // in pages; fits pages can be mapped, more than most cannot
  std::uint64_t most = limit / page;
  while (fits < most) {
    const std::uint64_t tried = fits + (most - fits + 1) / 2;
    void* const p = ::mmap(nullptr, tried * page, protection,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      most = tried - 1;
    } else {
      ::munmap(p, tried * page);
      fits = tried;
    }
  }
  return fits * page;
}

// What a finite resource limit leaves the process (mappable, for a mapping of `protection`),
// or UINT64_MAX where there is none.
std::uint64_t limit_leaves(int resource, int protection) {
  const std::uint64_t limit = resource_limit(resource);
  return limit == UINT64_MAX ? UINT64_MAX : mappable(limit, protection);
}

// Bytes the kernel may be reading ahead of standard input at a time, when it is a file: the
// readahead window of the device under it (read_ahead_kb of its backing device; 128 KiB, the
// kernel's default, where that cannot be read), or what is left of the file if less. A cgroup
// is charged for those pages as they are read and cannot reclaim them before the reads
// complete, so the window is kept out of the budget: windows of megabytes are common, and a
// group with no room for its reads in flight has the process killed.
std::uint64_t input_readahead() {
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) return 0;
  std::ifstream window("/sys/class/bdi/" + std::to_string(major(input.st_dev)) + ":" +
                       std::to_string(minor(input.st_dev)) + "/read_ahead_kb");
  std::uint64_t kb = 128;
  window >> kb;
  const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  const auto left = static_cast<std::uint64_t>(input.st_size - std::min(input.st_size, at));
  return std::min(kb << 10, at < 0 ? kb << 10 : left);
}

// What `limit` leaves when `used` of it is taken, and the reserve kept back.
std::uint64_t leaves(std::uint64_t limit, std::uint64_t used) {
  if (limit == UINT64_MAX) return UINT64_MAX;
  const std::uint64_t taken = used + memory_budget::reserve;
  return limit - std::min(limit, taken);
}

// What this process holds that its memory cgroups are charged for and cannot reclaim, and the
// grain their usage runs ahead by (see own_holdings): 64 pages for each CPU it may run on, and
// one more. The holdings are taken in whole MB, so that a limit at the edge gives the same
// budget from run to run: where the layout's randomization puts the stack and the heap
// decides whether a page or four more are touched at start.
own_holdings holdings() {
  constexpr std::uint64_t whole = std::uint64_t{1} << 20;
  const task_status own = read_task_status("/proc/self/status");
  const std::uint64_t bytes = own.anonymous + own.shared + own.kernel_bytes();
  return {(bytes / whole + 1) * whole, 64 * page * (affinity_cpus() + 1)};
}

}  // namespace

memory_budget& memory_budget::process() {
  static memory_budget budget([] {
#if defined(__GLIBC__)
    // One heap for every thread of the process: glibc gives a thread that first allocates or
    // frees (a worker that drops the last reference to a job) an arena of its own, whose first
    // pages, over a hundred kilobytes a thread, are not the budget's to count, and under
    // RLIMIT_DATA a run with more threads must not fail where one with fewer succeeds. The
    // programs' threads allocate next to nothing while they work, so they do not contend for
    // the one heap.
    (void)::mallopt(M_ARENA_MAX, 1);
#endif
    std::uint64_t bytes = physical_memory();
    bytes = std::min(bytes, leaves(limit_leaves(RLIMIT_AS, PROT_NONE), 0));
    bytes = std::min(bytes, leaves(limit_leaves(RLIMIT_DATA, PROT_READ | PROT_WRITE), 0));
    if (const auto room = read_cgroup_limits("", holdings()).memory_room) {
      // The room counts what the groups hold that cannot be reclaimed; kept back from it are
      // the program's own code (file cache, but what it runs: under a limit that leaves it no
      // room to stay, the kernel kills the process rather than let it thrash) and the input's
      // reads to come.
      const std::uint64_t code = read_task_status("/proc/self/status").code;
      bytes = std::min(bytes, leaves(*room, code + input_readahead()));
    }
    return std::max(bytes, first_block);
  }());
  return budget;
}

std::string megabytes_up(std::uint64_t bytes) {
  return std::to_string((bytes >> 20) + ((bytes & ((1 << 20) - 1)) != 0 ? 1 : 0)) + " MB";
}

std::string megabytes_down(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

std::string memory_shortfall(std::uint64_t needed, std::uint64_t may_use, bool by_system) {
  const std::string need = "needs " + megabytes_up(needed) + " of memory";
  if (by_system) return need + ", which is not available";
  return need + "; this process may use " + megabytes_down(may_use);
}

bool memory_budget::take(std::uint64_t bytes) {
  std::uint64_t left = left_.load(std::memory_order_relaxed);
  do {
    if (bytes > left) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

std::uint64_t table_memory::capacity_for(std::uint64_t bytes) {
  if (bytes < mapped_from) return bytes;
  // Whole huge pages from huge_page on: the kernel then places the mapping on a huge-page
  // boundary (Linux 6.7 on) and may back all of it with huge pages.
  return round_up(bytes, bytes < huge_page ? page : huge_page);
}

std::uint64_t table_memory::cost(std::uint64_t bytes) {
  const std::uint64_t capacity = capacity_for(bytes);
  if (capacity < mapped_from) return round_up(capacity, 16) + 16;  // the heap's block and header
  return capacity + round_up(capacity / 512, page);  // 8 bytes of page table per 4 KiB page
}

table_memory::table_memory(std::uint64_t bytes, memory_budget& budget) : budget_(&budget) {
  grow(bytes);
}

table_memory::table_memory(table_memory&& other) noexcept
    : budget_(other.budget_),
      data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      charged_(std::exchange(other.charged_, 0)) {}

table_memory& table_memory::operator=(table_memory&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    charged_ = std::exchange(other.charged_, 0);
  }
  return *this;
}

void table_memory::grow(std::uint64_t bytes) {
  if (data_ != nullptr && bytes <= bytes_) return;
  if (bytes > UINT64_MAX / 2) throw memory_refusal(bytes, budget_ ? budget_->left() : 0, false);
  bytes = std::max<std::uint64_t>(bytes, 1);
  if (budget_ == nullptr) budget_ = &memory_budget::process();
  const std::uint64_t capacity = capacity_for(bytes);
  const std::uint64_t charge = cost(bytes);
  // A mapping that grows keeps its pages (the kernel moves them if it must), so only the
  // difference is new; a table that moves from the heap is copied, so both are held for a
  // moment.
  const bool remapped = data_ != nullptr && bytes_ >= mapped_from;
  const std::uint64_t taken = remapped ? charge - charged_ : charge;
  if (!budget_->take(taken)) throw memory_refusal(charge, budget_->left() + charged_, false);
  void* p = nullptr;
  if (remapped) {
    p = ::mremap(data_, bytes_, capacity, MREMAP_MAYMOVE);
  } else if (capacity >= mapped_from) {
    p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    p = std::calloc(capacity, 1);
    if (p == nullptr) p = MAP_FAILED;
  }
  if (p == MAP_FAILED) {  // the system refused: the table is as it was
    budget_->give_back(taken);
    throw memory_refusal(charge, budget_->left() + charged_, true);
  }
  if (capacity >= huge_page) (void)::madvise(p, capacity, MADV_HUGEPAGE);
  if (!remapped && data_ != nullptr) {  // from the heap, always smaller
    std::memcpy(p, data_, bytes_);
    std::free(data_);
    budget_->give_back(charged_);
  }
  data_ = p;
  bytes_ = capacity;
  charged_ = charge;
}

void table_memory::release() {
  if (data_ == nullptr) return;
  if (bytes_ < mapped_from) {
    std::free(data_);
  } else {
    ::munmap(data_, bytes_);
  }
  budget_->give_back(charged_);
  data_ = nullptr;
  bytes_ = 0;
  charged_ = 0;
}

}  // namespace common
