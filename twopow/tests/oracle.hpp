#pragma once

#include <cstdint>

namespace twopow::oracle {

// The plain way: start from n and double n - 3 times, reducing after each doubling.
// Linear in n.
inline std::int64_t doubling_loop(std::int32_t n) {
  constexpr std::int64_t m = 1'000'000'007;
  if (n == 2) return 1;
  std::int64_t r = n;
  if (n > 3) {
    for (std::int32_t i = 0; i < n - 3; ++i)
      r = 2 * r % m;
  }
  return r;
}

}  // namespace twopow::oracle
