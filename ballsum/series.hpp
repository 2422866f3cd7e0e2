#pragma once

#include <climits>
#include <cstdint>
#include <functional>

#include "common/modulus.hpp"

namespace ballsum {

// From this k*k on, series_sum shares its work among the CPUs the process may use.
inline constexpr std::uint64_t threaded_from = std::uint64_t{1} << 18;
// From this k*k on (about a second of work), series_sum reports its progress.
inline constexpr std::uint64_t progress_from = 4'000'000;

// Threads series_sum uses by default for k*k = big_k: one per CPU the process may use (see
// common::usable_cpus) from threaded_from on, 1 below.
unsigned default_threads(std::uint64_t big_k);

// Bytes series_sum allocates for n and k with `threads` threads.
std::uint64_t series_bytes(std::int64_t n, std::int64_t k, unsigned threads);

struct series_options {
  // Threads to share the work among; 0, the default, is default_threads(k*k). A count given
  // here is used however small the work (tests use it to reach the shared path with small k).
  unsigned threads = 0;
  // How many threads besides the caller's may be started (tests use it to refuse threads).
  unsigned thread_starts = UINT_MAX;
  // Targets of the pieces the series is finished in (a power of two from 64 on); 0, the
  // default, picks by k (tests use small pieces to reach every level with small k).
  std::uint64_t piece = 0;
  // Called after each piece, from k*k = progress_from on, with the share of the work done
  // so far (0 ... 1), on the thread that called series_sum.
  std::function<void(double)> progress = {};
  // The prime the sum is reduced modulo: m, unless a test takes a small one, with which every
  // step of the series is reached at small k: an odd prime whose least multiple from m on
  // stays within the sweep's moduli (kernel::kernel_modulus; every prime below 3.9 * 10^7).
  std::uint64_t modulus = static_cast<std::uint64_t>(common::m);
};

// The lattice-ball sum (objem2(n, k*k)) through one power of the theta series; see series.cpp.
// Time about (2/3)|k|^3 terms (a stored value added, and added times a small weight) whatever
// n is, twice that for the coefficients below the largest multiple of the modulus up to k*k
// (|k| steps where n - 1 is 0 or 1 modulo it), shared among threads; memory
// series_bytes(n, k, threads): about 4 bytes per coefficient, 8 below that multiple.
// The answer is the same whatever the threads, pieces and vector tier.
// @param 1 <= n, |k| <= 46339, k*k < 3 * options.modulus
// @return the sum modulo options.modulus
std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options = {});

}  // namespace ballsum
