#pragma once

#include <cstdint>

namespace ballsum {

// Bytes series_sum allocates for n and k.
std::uint64_t series_bytes(std::int64_t n, std::int64_t k);

// The lattice-ball sum (objem2(n, k*k)) through one power of the theta series; see series.cpp.
// Time about |k|^3 multiply-adds whatever n is (|k| for n <= 2), memory series_bytes(n, k).
// @param 1 <= n, |k| <= 46339, and k*k < m when n >= 3
// @param reduce_after  bound on the weighted sums between two reductions; the default is the
//                      largest that cannot overflow (tests lower it to reach every reduction)
// @return the sum modulo m
std::int64_t series_sum(std::int64_t n, std::int64_t k, std::uint64_t reduce_after = 0);

}  // namespace ballsum
