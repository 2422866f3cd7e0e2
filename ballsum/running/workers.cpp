/*
 * Runs numbered chunks of a job on a fixed team of pthreads plus the calling thread. A job is
 * published under the mutex and announced by bumping a counter the threads sleep on; each woken
 * thread then claims chunks from the job's own atomic counter until none are left. The owner calls
 * post, may do other work, then calls finish before posting again. Destruction uses the same
 * wake-up with a stop flag set.
 */
#include "ballsum/running/workers.hpp"

#include "ballsum/running/thresholds.hpp"
#include "common/limits.hpp"

#include <cassert>
#include <optional>
#include <utility>

namespace ballsum {

namespace {

struct start {
  workers* team;
  unsigned worker;
};

}  // namespace

workers::workers(unsigned count, unsigned can_start, common::memory_budget& budget)
    : budget_(budget) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  (void)::pthread_attr_setstacksize(&attributes, stack_bytes);
  threads_.reserve(count);
  for (unsigned i = 1; i < count && i <= can_start; ++i) {
    if (!budget_.take(thread_bytes)) break;
    // No thread to be had (a process limit, or no memory for its stack): do with fewer.
    auto* arguments = new start{this, i};
    pthread_t thread;
    if (::pthread_create(
            &thread, &attributes,
            [](void* p) -> void* {
              const start s = *static_cast<start*>(p);
              delete static_cast<start*>(p);
              s.team->serve(s.worker);
              return nullptr;
            },
            arguments) != 0) {
      delete arguments;
      budget_.give_back(thread_bytes);
      break;
    }
    threads_.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
}

workers::~workers() {
  {
    // The flag is set before the counter moves, so a thread woken by the bump finds it and
    // returns; otherwise the join would hang.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_all();
  for (const pthread_t thread : threads_) {
    ::pthread_join(thread, nullptr);
    budget_.give_back(thread_bytes);
  }
}

void workers::post(std::uint64_t chunks, std::function<void(unsigned, std::uint64_t)> task,
                   unsigned takers) {
  assert(chunks < (std::uint64_t{1} << 32));
  // Shared ownership keeps a job alive for a thread still leaving it after the next is posted.
  auto j = std::make_shared<job>();
  j->task = std::move(task);
  j->chunks = chunks;
  j->takers = takers;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    assert(current_ == nullptr || current_->done.load() == current_->chunks);
    current_ = std::move(j);
  }
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_all();
}

void workers::take_chunks(job& j, unsigned worker) {
  // The caller is exempt, so even with takers = 0 finish() completes the job.
  if (worker != 0 && worker >= j.takers) return;
  // With 3 chunks and two threads, claims 0, 1 and 2 run; claims 3 and 4 end the loops.
  for (std::uint64_t chunk = j.next.fetch_add(1, std::memory_order_relaxed); chunk < j.chunks;
       chunk = j.next.fetch_add(1, std::memory_order_relaxed)) {
    j.task(worker, chunk);
    // Release: the chunk's results are visible to whoever sees it counted.
    if (j.done.fetch_add(1, std::memory_order_acq_rel) + 1 == j.chunks) j.done.notify_all();
  }
}

void workers::finish() {
  std::shared_ptr<job> j;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    j = current_;
  }
  if (j == nullptr) return;
  take_chunks(*j, 0);
  for (std::uint32_t done = j->done.load(std::memory_order_acquire); done != j->chunks;
       done = j->done.load(std::memory_order_acquire)) {
    j->done.wait(done, std::memory_order_acquire);
  }
}

void workers::serve(unsigned worker) {
  std::uint32_t seen = 0;
  for (;;) {
    posted_.wait(seen, std::memory_order_acquire);
    // Read before the job is fetched: a post in between makes the next wait return at once, so no
    // job is missed.
    seen = posted_.load(std::memory_order_acquire);
    std::shared_ptr<job> j;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      j = current_;  // the latest job: a thread that slept through one takes the next
    }
    if (j != nullptr) take_chunks(*j, worker);
  }
}

unsigned default_threads(std::uint64_t big_k) {
  // k = 511 gives 261121, below 2^18, hence one thread; k = 512 reaches it exactly.
  if (big_k < threaded_from) return 1U;
  const unsigned usable = common::usable_cpus();
  const std::optional<unsigned> running = common::running_tasks();
  return running ? common::free_cpus(usable, common::online_cpus(), *running) : usable;
}

}  // namespace ballsum
