// The closed forms (closed_forms.hpp): the counts by the hyperbola against theta's powers taken
// by direct multiplication and against the divisor sums summed another way; the sieve's
// coefficients against the divisor sums taken one coefficient at a time by trial division;
// and the whole sum against the series, which reaches it by another way, modulo small primes
// (where k*k passes p and 2p at small k) and modulo m.
#include "ballsum/closed_forms/closed_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ballsum/arithmetic/modular.hpp"
#include "ballsum/ballsum.hpp"
#include "ballsum/closed_forms/theta_sieve.hpp"
#include "ballsum/series/series.hpp"
#include "ballsum/tests/oracle.hpp"

namespace {

constexpr std::int64_t m = 1'000'000'007;

// objem(b, t) for every b up to 11 and every t up to 10^4 (1000 for odd b, whose count here
// takes t steps) against the running sums of theta^b by direct multiplication: modulo m,
// where they are the counts themselves, and modulo 101 and 10007, where they wrap.
TEST(ClosedForms, CountsMatchPowersOfTheta) {
  constexpr std::int64_t last = 10'000;
  for (const std::int64_t p : {m, std::int64_t{101}, std::int64_t{10007}}) {
    std::vector<std::int64_t> power(last + 1);
    power[0] = 1;  // theta^0
    for (std::uint64_t b = 0; b <= 11; ++b) {
      if (b > 0) power = ballsum::oracle::times_theta(power, p);
      ASSERT_TRUE(ballsum::has_closed_form(b));
      std::int64_t running = 0;
      for (std::int64_t t = 0; t <= (b % 2 == 0 ? last : 1000); ++t) {
        running = (running + power[static_cast<std::size_t>(t)]) % p;
        ASSERT_EQ(ballsum::closed_form_count(b, static_cast<std::uint64_t>(t),
                                             static_cast<std::uint64_t>(p)),
                  static_cast<std::uint64_t>(running))
            << "b=" << b << " t=" << t << " p=" << p;
      }
    }
  }
  EXPECT_FALSE(ballsum::has_closed_form(12));
}

// Up to the top of the range of t, where the sums of powers of the quotients take every bit
// they are given (past 2^64, with t past 2^30): against the divisor sums summed a block of
// equal quotients at a time. Squares and their neighbours near 46339^2 (the largest t a sum
// counts at), 2^31 - 1, and random t; modulo m and small primes.
TEST(ClosedForms, CountsUpToTheTopOfTheRange) {
  std::vector<std::int64_t> ts = {46339LL * 46339, 46339LL * 46339 - 1, 46338LL * 46338 + 1,
                                  (1LL << 31) - 1, 46340LL * 46340 - 1, (1LL << 30) + 7};
  std::mt19937_64 random(40);
  for (int i = 0; i < 6; ++i)
    ts.push_back(static_cast<std::int64_t>(random() % (46339ULL * 46339)));
  for (const std::int64_t p : {m, std::int64_t{101}, std::int64_t{1000003}}) {
    for (const int b : {2, 4, 6, 8, 10}) {
      for (const std::int64_t t : ts) {
        const std::int64_t expected = b == 10 ? ballsum::oracle::count_10_by_quotient_blocks(t, p)
                                              : ballsum::oracle::count_by_quotient_blocks(b, t, p);
        ASSERT_EQ(
            ballsum::closed_form_count(static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(t),
                                       static_cast<std::uint64_t>(p)),
            static_cast<std::uint64_t>(expected))
            << "b=" << b << " t=" << t << " p=" << p;
      }
    }
  }
}

// The sieve's coefficients of theta^(b-1) for odd b, in segments of 64 (every edge of a
// segment and of a run of them) and of the program's size: from 0, where they are checked
// against theta's powers by the divisor sums, and in windows where i has large prime factors,
// high prime powers (3^19, 5^13, 7^11) and is near 2^31, against each coefficient's divisors
// found by trial division.
TEST(ClosedForms, SieveMatchesTheDivisorSums) {
  for (const std::int64_t p : {m, std::int64_t{101}, std::int64_t{1000003}}) {
    const ballsum::modular mod(static_cast<std::uint64_t>(p));
    for (const std::uint64_t b : {3, 5, 7, 9, 11}) {
      const auto power = static_cast<int>(b - 1);
      const std::vector<std::int64_t> low =
          ballsum::oracle::theta_power_by_divisors(power, p, 5000);
      for (const std::uint64_t segment :
           {std::uint64_t{64}, ballsum::theta_sieve::default_segment}) {
        const auto sieved = ballsum::theta_sieve::coefficients(b, 0, 5001, mod, segment);
        for (std::size_t j = 0; j <= 5000; ++j) {
          ASSERT_EQ(sieved[j], static_cast<std::uint64_t>(low[j]))
              << "b=" << b << " j=" << j << " p=" << p << " segment=" << segment;
        }
      }
      const std::int64_t windows[] = {1'162'261'467 - 300, 1'220'703'125 - 300, 1'977'326'743 - 300,
                                      (1LL << 31) - 601};
      for (const std::int64_t from : windows) {
        const auto sieved =
            ballsum::theta_sieve::coefficients(b, static_cast<std::uint64_t>(from), 600, mod, 64);
        for (std::int64_t j = from; j < from + 600; ++j) {
          ASSERT_EQ(sieved[static_cast<std::size_t>(j - from)],
                    static_cast<std::uint64_t>(ballsum::oracle::theta_coefficient(power, j, p)))
              << "b=" << b << " j=" << j << " p=" << p;
        }
      }
    }
  }
}

// The closed forms against the series (the program's way for every other n, forced here), for
// every power up to 11, a = 0, 1, 2, 4 and a large one, every k up to past where k*k passes
// 2p, modulo 101, 1009 and 10007; with 1 to 3 threads, and the sieve in segments of 64.
TEST(ClosedForms, MatchTheSeriesModuloSmallPrimes) {
  struct prime_case {
    std::int64_t p;
    std::int64_t last_k;
    std::int64_t k_step;
  };
  const prime_case primes[] = {{101, 17, 1}, {1009, 54, 1}, {10007, 173, 7}};
  for (const prime_case& pc : primes) {
    const std::int64_t p = pc.p;
    for (std::int64_t b = 0; b <= 11; ++b) {
      for (const std::int64_t a : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                                   std::int64_t{4}, (INT64_MAX - 12) / p}) {
        const std::int64_t n = a * p + b + 1;
        for (std::int64_t k = 1; k <= pc.last_k; k += pc.k_step) {
          const auto modulus = static_cast<std::uint64_t>(p);
          const std::int64_t expected = ballsum::series_sum(n, k, {.modulus = modulus});
          const unsigned threads = 1 + static_cast<unsigned>(k % 3);
          ASSERT_EQ(ballsum::closed_form_sum(
                        n, -k, {.threads = threads, .modulus = modulus, .segment = 64}),
                    expected)
              << "p=" << p << " n=" << n << " (a=" << a << ", b=" << b << ") k=" << k
              << " threads=" << threads;
        }
      }
    }
  }
}

// Modulo m, against the series, for k from the smallest up to 2000 (on either side of rows of
// targets and of the sizes from which threads are taken), for n = 1 ... 12 and those n
// shifted by m and 2m; and the program's answer for each is the closed form's.
TEST(ClosedForms, MatchTheSeriesModuloM) {
  for (std::int64_t b = 0; b <= 11; ++b) {
    for (const std::int64_t a : {0, 1, 2}) {
      const std::int64_t n = a * m + b + 1;
      for (const std::int64_t k : {1, 2, 3, 7, 8, 45, 64, 65, 300, 512, 513, 1000, 2000}) {
        // Past 300, the sieve's segments and the threads' share for a = 0 (the shifts are
        // the same past theta^b), and 2000 once each.
        if (k > 300 && (a > 0 || (b % 2 == 0 && k != 2000))) continue;
        const std::int64_t expected = ballsum::series_sum(n, k);
        ASSERT_EQ(ballsum::closed_form_sum(n, k), expected) << "n=" << n << " k=" << k;
        const auto program = ballsum::lattice_sum(n, k);
        ASSERT_TRUE(program.ok()) << program.error();
        ASSERT_EQ(program.value(), expected) << "the program, n=" << n << " k=" << k;
      }
    }
  }
}

// Any number of threads, and threads that cannot be started, give the same sum, for the
// divisor sums and for the sieve; the progress is told from closed_form_progress_from on,
// never backwards, ending at the whole.
TEST(ClosedForms, SameSumWhateverTheThreads) {
  for (const std::int64_t n : {2 * m + 9, m + 12}) {  // theta^8 at a = 2; theta^11 at a = 1
    const std::int64_t one = ballsum::closed_form_sum(n, 3000, {.threads = 1});
    for (const unsigned threads : {0U, 2U, 7U}) {
      EXPECT_EQ(ballsum::closed_form_sum(n, 3000, {.threads = threads}), one) << threads;
      EXPECT_EQ(ballsum::closed_form_sum(n, 3000, {.threads = threads, .segment = 1024}), one)
          << threads;
    }
    EXPECT_EQ(ballsum::closed_form_sum(n, 3000, {.threads = 4, .thread_starts = 0}), one);
  }
  for (const std::int64_t n : {5, 12}) {
    std::vector<double> told;
    const std::int64_t k = 16385;  // k*k just past closed_form_progress_from
    ASSERT_GE(static_cast<std::uint64_t>(k * k), ballsum::closed_form_progress_from);
    ballsum::closed_form_sum(
        n, k, {.threads = 3, .progress = [&](double done) { told.push_back(done); }});
    ASSERT_FALSE(told.empty());
    for (std::size_t i = 1; i < told.size(); ++i)
      EXPECT_LE(told[i - 1], told[i]) << n;
    EXPECT_GT(told.front(), 0.0) << n;
    EXPECT_EQ(told.back(), 1.0) << n;
    told.clear();
    ballsum::closed_form_sum(n, 3000, {.progress = [&](double done) { told.push_back(done); }});
    EXPECT_TRUE(told.empty()) << "a short run told its progress";
  }
}

// What the closed forms cannot take is refused in every build.
TEST(ClosedForms, RefuseWhatTheyCannotTake) {
  struct refusal {
    std::int64_t n;
    std::int64_t k;
    std::uint64_t modulus;
    const char* message;
  };
  const refusal cases[] = {
      {13, 10, static_cast<std::uint64_t>(m), "theta^12 has no closed form here"},
      {m + 14, 10, static_cast<std::uint64_t>(m), "theta^13 has no closed form here"},
      {5, 10, 91, "the modulus 91 is not an odd prime below 2^30"},
      {5, 18, 101, "the modulus 101 is too small for k*k = 324 (k*k must be below three times it)"},
  };
  for (const refusal& r : cases) {
    try {
      ballsum::closed_form_sum(r.n, r.k, {.modulus = r.modulus});
      ADD_FAILURE() << "n=" << r.n << " taken";
    } catch (const std::invalid_argument& refused) {
      EXPECT_STREQ(refused.what(), r.message);
    }
  }
}

}  // namespace
