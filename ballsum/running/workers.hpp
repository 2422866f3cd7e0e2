#pragma once

// A few threads that share jobs of numbered chunks with the thread that owns them. Waiting
// threads sleep (after a short spin inside the standard library's atomic wait), and chunks
// are claimed one at a time, so that a thread that loses its processor for a while holds
// up no more than the chunk it has.

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/memory.hpp"

namespace ballsum {

// Threads a long run uses at most for k*k = big_k: from threaded_from (thresholds.hpp) on, one
// per CPU the process may use (see common::usable_cpus) that the machine's other runnable
// tasks leave free when it asks (common::free_cpus), at least 1; 1 below. On a machine whose
// processors are all busy, threads that lose their processor to another task for a while hold
// up the others at the end of every piece (3 times the time of one thread at k = 1000, with 15
// busy loops on 15 CPUs): one thread there takes its share of the machine as any other task.
unsigned default_threads(std::uint64_t big_k);

class workers {
 public:
  // Stack of each thread: the sweeps need a few kilobytes; the system's default (8 MiB, as
  // RLIMIT_STACK says) would take address space and data that an input could want.
  static constexpr std::size_t stack_bytes = std::size_t{256} << 10;
  // What a thread takes from the memory budget: its stack, the guard page below it and the
  // kernel's own (its kernel stack and task).
  static constexpr std::uint64_t thread_bytes = stack_bytes + (std::uint64_t{64} << 10);

  // The caller's thread and up to count - 1 more (no more than `can_start` of them: tests
  // use it to refuse threads), each charged to `budget`. A thread that cannot be started, or
  // paid for, means fewer workers, down to the caller alone.
  explicit workers(unsigned count, unsigned can_start = UINT_MAX,
                   common::memory_budget& budget = common::memory_budget::process());
  ~workers();
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;

  // Threads sharing the work, the caller's included: 1 ... count.
  unsigned count() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Hands out task(worker, chunk) for chunk = 0 ... chunks - 1 to the other threads at once,
  // and to the caller when it calls finish(); worker is 0 for the caller, 1 ... count() - 1
  // for the others, of which only those below `takers` take any (the others sleep on: work
  // that does not pay for more threads is not shared among them). Every task of the job
  // before must be done (see finish).
  void post(std::uint64_t chunks, std::function<void(unsigned, std::uint64_t)> task,
            unsigned takers = UINT_MAX);
  // Takes the posted job's chunks that are left, then waits until every chunk is done.
  void finish();

 private:
  struct job {
    std::function<void(unsigned, std::uint64_t)> task;
    std::uint64_t chunks = 0;
    unsigned takers = UINT_MAX;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint32_t> done{0};  // chunks done, of up to 2^32
  };
  static void take_chunks(job& j, unsigned worker);
  void serve(unsigned worker);

  common::memory_budget& budget_;
  std::vector<pthread_t> threads_;
  std::mutex mutex_;                      // guards current_ and stop_
  std::shared_ptr<job> current_;          // the job last posted
  std::atomic<std::uint32_t> posted_{0};  // jobs posted, for the threads to wait on
  bool stop_ = false;
};

}  // namespace ballsum
