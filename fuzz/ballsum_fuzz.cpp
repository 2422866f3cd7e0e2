// ballsum on any bytes: no crash, no sanitizer report, and where n and k are small enough
// for a brute force or the multiset count, the same answer. For n >= 3 and radii up to 40,
// the series with every tier of its sweep, small pieces (so that every level of them is
// reached) and 1 to 3 threads, against the plain series loop; the series, and the closed
// forms where theta^b has one (every b up to 11), modulo one of the tests' primes (101 to
// 10^6, up to radii where k*k passes the prime and twice it, n's a and b as it gives them)
// against theta's powers taken another way; and modulo m, the closed forms (n - 1 up to 11
// modulo m) against the series up to radius 40, and up to 3000 in segments of
// every size against the program's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ballsum/ballsum.hpp"
#include "ballsum/closed_forms/closed_forms.hpp"
#include "ballsum/series/series.hpp"
#include "ballsum/tests/oracle.hpp"
#include "common/modulus.hpp"
#include "common/simd.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(input);
  std::int64_t n = 0;
  std::int64_t k = 0;
  const bool readable = static_cast<bool>(stream >> n >> k);
  const std::int64_t r = k < 0 ? (k == INT64_MIN ? INT64_MAX : -k) : k;
  if (readable && n >= 1) {
    // The series modulo one of the tests' primes, drawn by the input's size, for radii up to
    // where a run stays short. Modulo 101 against theta's powers by Lucas's theorem for any n;
    // modulo the larger ones against the divisor sums, for n's own a and its b taken onto
    // those they give (b = 2 ... 9, or 2, 4, 6, 8 where a product with theta is too slow).
    const auto& [p, largest_k] =
        ballsum::oracle::test_primes[size % std::size(ballsum::oracle::test_primes)];
    if (r <= largest_k) {
      std::int64_t exponent = n - 1;
      std::vector<std::int64_t> power;
      if (p == 101) {
        power = ballsum::oracle::theta_powers(p, r * r, {exponent}).front();
      } else {
        const std::int64_t a = std::min(exponent / p, (INT64_MAX - 12) / p);
        const std::int64_t b = exponent % p % 12;
        exponent = a * p + b;
        if (b >= 2) {
          power = ballsum::oracle::theta_power_by_divisors(static_cast<int>(b - b % 2), p, r * r);
        } else {
          power.assign(static_cast<std::size_t>(r * r + 1), 0);
          power[0] = 1;
        }
        if (b % 2 == 1) power = ballsum::oracle::times_theta(power, p);
        power = ballsum::oracle::stretched(power, p, a);
      }
      const std::int64_t expected = ballsum::oracle::sum_from_power(p, exponent + 1, r, power);
      // Every tier, or for the larger runs the one the input's size picks.
      const auto& tiers = fuzz::tiers();
      for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (p >= 100'000 && i != size / 5 % tiers.size()) continue;
        const common::simd::scoped_tier use(tiers[i]);
        const ballsum::series_options options{.threads = 1 + static_cast<unsigned>(size % 3),
                                              .piece = std::uint64_t{64} << (size % 4),
                                              .modulus = static_cast<std::uint64_t>(p)};
        fuzz::require(ballsum::series_sum(exponent + 1, k, options) == expected,
                      "modulo a test prime, the same answer as theta's powers", input);
      }
      if (ballsum::has_closed_form(static_cast<std::uint64_t>(exponent % p))) {
        const ballsum::closed_form_options options{.threads = 1 + static_cast<unsigned>(size % 3),
                                                   .modulus = static_cast<std::uint64_t>(p),
                                                   .segment = std::uint64_t{64} << (size % 5)};
        fuzz::require(ballsum::closed_form_sum(exponent + 1, k, options) == expected,
                      "modulo a test prime, the closed form gives theta's powers' answer", input);
      }
    }
  }
  // Modulo m, every closed form at any k the run keeps short: against the series up to 40,
  // and beyond, the sieve in small segments on one thread against its own size on three.
  const bool closed = readable && n >= 1 && (n - 1) % common::m <= 11;
  if (closed && r > 6 && r <= 3000) {
    const std::int64_t sum = ballsum::closed_form_sum(n, k, {.threads = 3});
    if (r <= 40) {
      fuzz::require(sum == ballsum::series_sum(n, k, {.threads = 1}),
                    "modulo m, the closed form gives the series' answer", input);
    } else {
      fuzz::require(sum == ballsum::closed_form_sum(
                               n, k, {.threads = 1, .segment = std::uint64_t{64} << (size % 6)}),
                    "modulo m, the closed form's answer whatever its threads and segments", input);
    }
    return 0;
  }
  if (readable && n >= 3 && r > 6 && r <= 40) {
    const std::int64_t expected = ballsum::oracle::by_plain_series(n, static_cast<int>(r));
    for (const common::simd::tier tier : fuzz::tiers()) {
      const common::simd::scoped_tier use(tier);
      const ballsum::series_options options{.threads = 1 + static_cast<unsigned>(size % 3),
                                            .piece = std::uint64_t{64} << (size % 4)};
      fuzz::require(ballsum::series_sum(n, k, options) == expected,
                    "the same answer as the plain series loop", input);
    }
    return 0;
  }
  // Cheap to answer: errors, a small radius, or theta^(n-1) known outright modulo m (n - 1 is
  // 0 or 1 modulo m, or n a multiple of m).
  const bool known = n >= 1 && ((n - 1) % common::m <= 1 || n % common::m == 0);
  const bool cheap = !readable || n <= 0 || r <= 6 || r > ballsum::k_limit || known;
  if (!cheap) return 0;

  common::reader in(input, size % 7 + 1);
  const auto sum = ballsum::solve(in);
  fuzz::require(sum.ok() == (readable && n >= 0 && r <= ballsum::k_limit),
                "an answer exactly where n and k are in range", input);
  if (!sum.ok()) return 0;
  fuzz::require(sum.value() >= 0 && sum.value() < common::m, "the answer lies in 0 ... m-1", input);
  if (n <= 4 && r <= 5) {
    fuzz::require(
        sum.value() == ballsum::oracle::enumerate(static_cast<int>(n), static_cast<int>(k)),
        "the same answer as enumerating every point", input);
  }
  if (r <= 5) {
    fuzz::require(sum.value() == ballsum::oracle::by_multisets(n, static_cast<int>(k)),
                  "the same answer as the multiset count", input);
  }
  return 0;
}
