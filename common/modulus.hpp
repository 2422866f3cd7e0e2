#pragma once

#include <cassert>
#include <cstdint>

namespace common {

// The modulus of every answer that is reduced: a prime, so every 1 <= j < m is invertible.
// Users widen it to 64 bits before dividing; all dividends they form are non-negative,
// so a remainder lies in 0 ... m-1.
inline constexpr std::int32_t m = 1'000'000'007;

// @param 0 <= base < m, exponent >= 0
// @return base^exponent mod m (1 for exponent 0). O(log exponent).
constexpr std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent) {
  assert(base < static_cast<std::uint64_t>(m));
  const auto mod = static_cast<std::uint64_t>(m);
  std::uint64_t result = 1;
  for (; exponent != 0; exponent >>= 1) {
    // result, base < m < 2^30, so each product stays below 2^60.
    if ((exponent & 1U) != 0) result = result * base % mod;
    base = base * base % mod;
  }
  return result;
}

}  // namespace common
