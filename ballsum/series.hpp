#pragma once

#include <cstdint>
#include <functional>

namespace ballsum {

// Bytes series_sum allocates for n and k.
std::uint64_t series_bytes(std::int64_t n, std::int64_t k);

// From this k*k on, series_sum shares its work among the CPUs the process may run on.
inline constexpr std::uint64_t threaded_from = std::uint64_t{1} << 18;
// From this k*k on (about a second of work), series_sum reports its progress.
inline constexpr std::uint64_t progress_from = 4'000'000;

struct series_options {
  // Bound on the weighted sums between two reductions; 0, the default, is the largest that
  // cannot overflow (tests lower it to reach every reduction).
  std::uint64_t reduce_after = 0;
  // Threads to share the work among; 0, the default, is one per CPU the process may run on
  // from k*k = threaded_from on, and 1 below. A count given here is used for every block,
  // however small (tests use it to reach the shared path with small k).
  unsigned threads = 0;
  // Called now and then, from k*k = progress_from on, with the share of the work done so
  // far (0 ... 1), on the thread that called series_sum.
  std::function<void(double)> progress = {};
};

// The lattice-ball sum (objem2(n, k*k)) through one power of the theta series; see series.cpp.
// Time about |k|^3 multiply-adds whatever n is (|k| for n <= 2), shared among threads;
// memory series_bytes(n, k). The answer is the same whatever the threads.
// @param 1 <= n, |k| <= 46339, and k*k < m when n >= 3
// @return the sum modulo m
std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options = {});

}  // namespace ballsum
