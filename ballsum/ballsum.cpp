#include "ballsum/ballsum.hpp"

#include <new>
#include <string>

#include "ballsum/recurrences.hpp"
#include "ballsum/series.hpp"
#include "common/limits.hpp"
#include "common/modulus.hpp"

namespace ballsum {
namespace {

using common::failure;

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// ballsum keeps two ways to the sum: the memoised recurrences, which answer the smallest
// inputs fastest and serve the tests as a reference, and the theta series for the rest.
// Measured with bench/ballsum_paths (AMD EPYC): the series has a fixed cost of about 0.4 us,
// the recurrences about 30 ns per table entry; they win for n = 3 up to k*k = 25 and for
// n = 4 up to k*k = 9, with k*k = 25 a tie (and lose to the series' closed forms for n <= 2
// everywhere).
bool recurrences_are_cheaper(std::int64_t n, std::int64_t k) {
  return n >= 3 && n <= 4 && k * k <= 25;
}

}  // namespace

common::result<std::int64_t> lattice_sum(std::int64_t n, std::int64_t k,
                                         const std::function<void(double)>& progress) {
  if (n < 0) return failure{"n must not be negative: " + std::to_string(n)};
  if (k < -k_limit || k > k_limit) {
    return failure{"k is out of range: " + std::to_string(k) + " (|k| may be at most " +
                   std::to_string(k_limit) + ")"};
  }
  if (n == 0 || k == 0) return 0;
  const std::int64_t square = k * k;
  if (n >= 3 && square >= common::m) {
    return failure{"k is too large for n >= 3: k*k = " + std::to_string(square) +
                   " must be below " + std::to_string(common::m)};
  }

  const bool by_recurrences = recurrences_are_cheaper(n, k);
  const std::uint64_t needed =
      by_recurrences ? recurrence_bytes(n, k)
                     : series_bytes(n, k, default_threads(static_cast<std::uint64_t>(k * k)));
  if (const std::uint64_t usable = common::usable_memory(); needed > usable) {
    return failure{"k = " + std::to_string(k) + " needs " + megabytes(needed) +
                   " of memory; this process may use " + megabytes(usable)};
  }
  try {
    return by_recurrences ? sum_by_recurrences(n, k) : series_sum(n, k, {.progress = progress});
  } catch (const std::bad_alloc&) {
    return failure{"k = " + std::to_string(k) + " needs " + megabytes(needed) +
                   " of memory, which is not available"};
  }
}

common::result<std::int64_t> solve(common::reader& in,
                                   const std::function<void(double)>& progress) {
  std::int64_t n = 0;
  std::int64_t k = 0;
  if (const auto status = in.read_integer(n); status != common::read_status::ok) {
    return failure{in.describe(status, "n")};
  }
  if (const auto status = in.read_integer(k); status != common::read_status::ok) {
    return failure{in.describe(status, "k", "n = " + std::to_string(n))};
  }
  return lattice_sum(n, k, progress);
}

}  // namespace ballsum
