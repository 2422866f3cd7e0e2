#include "ballsum/recurrences/recurrences.hpp"

#include <cassert>
#include <cstddef>

#include "ballsum/arithmetic/k_limit.hpp"
#include "common/modulus.hpp"

namespace ballsum {

std::vector<std::vector<std::int64_t>> gula;
std::vector<std::vector<std::int64_t>> gula2;

namespace {

std::int64_t& entry(std::vector<std::vector<std::int64_t>>& table, std::int64_t i, std::int64_t j) {
  assert(i >= 0 && static_cast<std::size_t>(i) < table.size());
  assert(j >= 0 && static_cast<std::size_t>(j) < table[static_cast<std::size_t>(i)].size());
  return table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
}

}  // namespace

// The last coordinate is 0, +c or -c with c*c <= j; the other i-1 coordinates share the
// remaining budget. Every term is reduced at once, so r < m, and 2*(m-1) + (m-1) < 2^63.
std::int64_t objem(std::int64_t i, std::int64_t j) {
  if (const std::int64_t known = entry(gula, i, j); known != -1) return known;
  std::int64_t r = 1;  // the empty vector
  if (i > 0) {
    r = objem(i - 1, j) % common::m;
    for (std::int64_t c = 1; c * c <= j; ++c)
      r = (r + 2 * objem(i - 1, j - c * c)) % common::m;
  }
  entry(gula, i, j) = r;
  return r;
}

// Each of the vectors counted by objem(i-1, j-c*c) gains |±c| = c in its norm:
// d + c*e with d, e < m and c < 2^16 stays far below 2^63.
std::int64_t objem2(std::int64_t i, std::int64_t j) {
  if (const std::int64_t known = entry(gula2, i, j); known != -1) return known;
  std::int64_t r = 0;
  if (i > 0) {
    r = objem2(i - 1, j) % common::m;
    for (std::int64_t c = 1; c * c <= j; ++c) {
      const std::int64_t d = objem2(i - 1, j - c * c);
      const std::int64_t e = objem(i - 1, j - c * c);
      r = (r + 2 * (d + c * e)) % common::m;
    }
  }
  entry(gula2, i, j) = r;
  return r;
}

std::uint64_t recurrence_bytes(std::int64_t n, std::int64_t k) {
  const auto rows = static_cast<std::uint64_t>(n) + 1;
  const auto columns = static_cast<std::uint64_t>(k * k) + 1;
  return 2 * rows * (columns * sizeof(std::int64_t) + sizeof(std::vector<std::int64_t>));
}

std::int64_t sum_by_recurrences(std::int64_t n, std::int64_t k) {
  assert(n >= 0 && k >= -k_limit && k <= k_limit);  // (|k|+1)^2 < 2^31
  const auto rows = static_cast<std::size_t>(n) + 1;
  const auto columns = static_cast<std::size_t>(k * k) + 1;
  gula = std::vector<std::vector<std::int64_t>>(rows, std::vector<std::int64_t>(columns, -1));
  gula2 = std::vector<std::vector<std::int64_t>>(rows, std::vector<std::int64_t>(columns, -1));
  return objem2(n, k * k);
}

}  // namespace ballsum
