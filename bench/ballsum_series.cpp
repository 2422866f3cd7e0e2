// ballsum's series forced, whatever n is: reads n and k as the program does and writes the sum
// the theta series gives (series.hpp) with a thread per CPU, and on standard error its time.
// bench/closed-forms holds the program's closed forms to it.
// Run: echo '3 31622' | build/test/bench/ballsum_series
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "ballsum/arithmetic/k_limit.hpp"
#include "ballsum/series/series.hpp"

int main() {
  std::int64_t n = 0;
  std::int64_t k = 0;
  if (!(std::cin >> n >> k) || n < 1 || k < -ballsum::k_limit || k > ballsum::k_limit || k == 0) {
    std::fprintf(stderr, "usage: echo 'N K' | ballsum_series (N >= 1, 0 < |K| <= %lld)\n",
                 static_cast<long long>(ballsum::k_limit));
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t sum = ballsum::series_sum(n, k);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld\n", static_cast<long long>(sum));
  std::fprintf(stderr, "%.1f\n", seconds);
  return 0;
}
