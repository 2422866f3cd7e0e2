#pragma once

// Integer square roots, as every way to the lattice-ball sum takes them (the largest c with
// c*c within a budget).

#include <cmath>
#include <cstdint>

namespace ballsum {

// The largest r with r*r <= x. @param x < 2^62
inline std::uint64_t isqrt(std::uint64_t x) {
  // The double's root is within one of the true one for x < 2^62; the loops settle it.
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
  while (r * r > x)
    --r;
  while ((r + 1) * (r + 1) <= x)
    ++r;
  return r;
}

// The smallest r with r*r >= x. @param x < 2^62
inline std::uint64_t ceil_sqrt(std::uint64_t x) {
  const std::uint64_t r = isqrt(x);
  return r * r == x ? r : r + 1;
}

}  // namespace ballsum
