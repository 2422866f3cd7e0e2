#include "ballsum/ballsum.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/checkpoint/checkpoint.hpp"
#include "ballsum/closed_forms/closed_forms.hpp"
#include "ballsum/recurrences/recurrences.hpp"
#include "ballsum/running/workers.hpp"
#include "ballsum/series/series.hpp"
#include "common/memory.hpp"

namespace ballsum {
namespace {

using common::failure;

// ballsum keeps three ways to the sum: the memoised recurrences, which answer the smallest
// inputs fastest and serve the tests as a reference; closed forms, where theta^(n-1) has
// coefficients in closed form modulo m (closed_forms.hpp: n = 1 ... 12 and those plus any
// multiple of m); and a power of the theta series, coefficient by coefficient, for the rest
// (series.hpp).
// Measured with bench/ballsum_paths (AMD EPYC, one CPU): the series has a fixed cost of about
// 0.45 us, the recurrences about 30 ns per table entry; they win for n = 3 up to k*k = 9 and
// for n = 4 up to k*k = 4 (and lose to the closed forms of theta^0 and theta^1, n <= 2,
// everywhere).
bool recurrences_are_cheaper(std::int64_t n, std::int64_t k) {
  return (n == 3 && k * k <= 9) || (n == 4 && k * k <= 4);
}

}  // namespace

common::result<outcome> run(std::int64_t n, std::int64_t k, const run_options& options) {
  if (n < 0) return failure{"n must not be negative: " + std::to_string(n)};
  if (k < -k_limit || k > k_limit) {
    return failure{"k is out of range: " + std::to_string(k) + " (|k| may be at most " +
                   std::to_string(k_limit) + ")"};
  }
  if (n == 0 || k == 0) return outcome{};
  const std::int64_t big_k = k * k;

  // Everything the run takes is counted before any of it is: with fewer threads where the
  // memory does not stretch to one each (each has a stack, and the series' accumulators or
  // the sieve's segments, of its own), and refused where it does not stretch to one thread.
  // Where theta^(n-1) has coefficients in closed form modulo m, the sum takes no table. A
  // checkpoint takes a thread of its own and the pages of the data it writes at a time, where
  // the series has tables to keep.
  const bool by_recurrences = recurrences_are_cheaper(n, k);
  const bool closed = !by_recurrences && has_closed_form(split_exponent(n, common::m).power);
  // The series takes the threads that pay for its size, and its pieces follow them
  // (series.cpp): its plan for each count tried.
  unsigned threads = by_recurrences ? 1 : default_threads(static_cast<std::uint64_t>(big_k));
  std::optional<series_plan> series;
  if (!by_recurrences && !closed) {
    series.emplace(n, k);
    threads = series->threads();
  }
  const bool keeping = options.checkpoint && series && series->bytes(1) > 0;
  const std::uint64_t keeper_bytes = keeping ? checkpoint::memory_bytes : 0;
  const common::memory_budget& budget = common::memory_budget::process();
  std::uint64_t piece = 0;  // the series' own choice for its threads
  const auto needed = [&]() -> std::uint64_t {
    if (by_recurrences) return recurrence_bytes(n, k);
    if (closed) {
      return closed_form_bytes(n, k, threads) + std::uint64_t{threads - 1} * workers::thread_bytes;
    }
    series.emplace(n, k, common::m, piece, threads);
    return series->bytes(threads) + keeper_bytes;
  };
  while (threads > 1 && needed() > budget.left())
    --threads;
  // One thread's pieces are the longest: where they do not fit, shorter ones, down to the
  // shortest any count of threads takes, so that a run fits wherever it would have with the
  // threads another load of the machine, or other CPUs, had given it.
  if (series) {
    for (std::uint64_t longest = std::max(series->square_piece(), series->plain_piece());
         needed() > budget.left() && longest > shortest_piece(series->big_k());) {
      longest /= 2;
      piece = longest;
    }
  }
  if (needed() > budget.left()) {
    return failure{"k = " + std::to_string(k) + " " +
                   common::memory_shortfall(needed(), budget.left())};
  }
  try {
    if (by_recurrences) return outcome{sum_by_recurrences(n, k)};
    if (closed) {
      return outcome{closed_form_sum(n, k, {.threads = threads, .progress = options.progress})};
    }
    if (!keeping) return outcome{series->sum(threads, UINT_MAX, options.progress)};
    auto opened = checkpoint::open(*options.checkpoint, n, k, *series,
                                   {.warning = options.warning, .resumed = options.resumed});
    if (!opened.ok()) return failure{opened.error()};
    checkpoint& kept = *opened.value();
    if (const auto answer = kept.answer()) return outcome{*answer};
    const auto sum = series->sum_kept(kept, threads, options.progress);
    if (!sum.ok()) return failure{sum.error()};
    if (!sum.value()) return outcome{0, checkpoint::stop_signal()};
    kept.finish(*sum.value());
    return outcome{*sum.value()};
  } catch (const std::bad_alloc&) {  // the system refused what the budget held
    return failure{"k = " + std::to_string(k) + " " +
                   common::memory_shortfall(needed(), budget.left(), true)};
  }
}

common::result<std::int64_t> lattice_sum(std::int64_t n, std::int64_t k,
                                         const std::function<void(double)>& progress) {
  const auto done = run(n, k, {.progress = progress});
  if (!done.ok()) return failure{done.error()};
  return done.value().answer;
}

common::result<outcome> run(common::reader& in, const run_options& options) {
  std::int64_t n = 0;
  std::int64_t k = 0;
  if (const auto status = in.read_integer(n); status != common::read_status::ok) {
    return failure{in.describe(status, "n")};
  }
  if (const auto status = in.read_integer(k); status != common::read_status::ok) {
    return failure{in.describe(status, "k", "n = " + std::to_string(n))};
  }
  return run(n, k, options);
}

common::result<std::int64_t> solve(common::reader& in,
                                   const std::function<void(double)>& progress) {
  const auto done = run(in, {.progress = progress});
  if (!done.ok()) return failure{done.error()};
  return done.value().answer;
}

}  // namespace ballsum
