#pragma once

#include <cstdint>
#include <vector>

namespace ballsum {

// Memo tables of objem and objem2: entry [i][j] holds the value at (i, j) once computed,
// -1 until then (values lie in 0 ... m-1, so -1 never collides with one). Plain vectors, not
// the budget's tables: the program takes this way only where they hold a few hundred bytes,
// and checks recurrence_bytes against the budget first all the same; the tests make them
// larger, as the series' reference.
extern std::vector<std::vector<std::int64_t>> gula;
extern std::vector<std::vector<std::int64_t>> gula2;

// Number of integer vectors of length i with squared length at most j, modulo m.
// @param 0 <= i < gula.size(), 0 <= j < gula[i].size()
std::int64_t objem(std::int64_t i, std::int64_t j);

// Sum of the L1 norms of those vectors, modulo m. Calls objem.
// @param 0 <= i < gula2.size(), 0 <= j < gula2[i].size(), and the same for gula
std::int64_t objem2(std::int64_t i, std::int64_t j);

// Bytes sum_by_recurrences allocates for its tables.
std::uint64_t recurrence_bytes(std::int64_t n, std::int64_t k);

// objem2(n, k*k) on fresh tables of n+1 rows and k*k+1 columns (the columns the evaluation
// reaches). Calls nest n+1 deep and the tables hold 16*(n+1)*(k*k+1) bytes, so this is for
// small n and k: the program uses it where it is cheapest (n = 3 with k*k <= 9, n = 4 with k*k <=
// 4), the tests as the reference for the series.
// @param 0 <= n, (|k|+1)^2 < 2^31
std::int64_t sum_by_recurrences(std::int64_t n, std::int64_t k);

}  // namespace ballsum
