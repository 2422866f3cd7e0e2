// The closed forms (closed_forms.hpp): the counts by the hyperbola against theta's powers taken
// by direct multiplication and against the divisor sums summed another way, and the whole sum
// against the series, which reaches it by another way, modulo small primes (where k*k passes p
// and 2p at small k) and modulo m.
#include "ballsum/closed_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ballsum/ballsum.hpp"
#include "ballsum/series.hpp"
#include "ballsum/tests/oracle.hpp"

namespace {

constexpr std::int64_t m = 1'000'000'007;

// objem(b, t) for every t up to 10^4 against the running sums of theta^b by direct
// multiplication: modulo m, where they are the counts themselves, and modulo 101 and 10007,
// where they wrap.
TEST(ClosedForms, CountsMatchPowersOfTheta) {
  constexpr std::int64_t last = 10'000;
  for (const std::int64_t p : {m, std::int64_t{101}, std::int64_t{10007}}) {
    std::vector<std::int64_t> power(last + 1);
    power[0] = 1;  // theta^0
    for (std::uint64_t b = 0; b <= 8; ++b) {
      if (b > 0) power = ballsum::oracle::times_theta(power, p);
      if (!ballsum::has_closed_form(b)) continue;
      std::int64_t running = 0;
      for (std::int64_t t = 0; t <= last; ++t) {
        running = (running + power[static_cast<std::size_t>(t)]) % p;
        ASSERT_EQ(ballsum::closed_form_count(b, static_cast<std::uint64_t>(t),
                                             static_cast<std::uint64_t>(p)),
                  static_cast<std::uint64_t>(running))
            << "b=" << b << " t=" << t << " p=" << p;
      }
    }
  }
}

// Up to the top of the range of t, where the closed sums of d^2 and d^3 up to t/i and their
// products take every bit they are given: against the divisor sums summed a block of equal
// quotients at a time in 128-bit integers. Squares and their neighbours near 46339^2 (the
// largest t a sum counts at), 2^31 - 1, and random t; modulo m and small primes.
TEST(ClosedForms, CountsUpToTheTopOfTheRange) {
  std::vector<std::int64_t> ts = {46339LL * 46339, 46339LL * 46339 - 1, 46338LL * 46338 + 1,
                                  (1LL << 31) - 1, 46340LL * 46340 - 1};
  std::mt19937_64 random(40);
  for (int i = 0; i < 6; ++i)
    ts.push_back(static_cast<std::int64_t>(random() % (46339ULL * 46339)));
  for (const std::int64_t p : {m, std::int64_t{101}, std::int64_t{1000003}}) {
    for (const int b : {2, 4, 6, 8}) {
      for (const std::int64_t t : ts) {
        ASSERT_EQ(
            ballsum::closed_form_count(static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(t),
                                       static_cast<std::uint64_t>(p)),
            static_cast<std::uint64_t>(ballsum::oracle::count_by_quotient_blocks(b, t, p)))
            << "b=" << b << " t=" << t << " p=" << p;
      }
    }
  }
}

// The closed forms against the series (the program's way for every other n, forced here), for
// every power with a closed form, a = 0, 1, 2 and a large one, every k up to past where k*k
// passes 2p, modulo 101, 1009 and 10007; with 1 to 3 threads.
TEST(ClosedForms, MatchTheSeriesModuloSmallPrimes) {
  struct prime_case {
    std::int64_t p;
    std::int64_t last_k;
    std::int64_t k_step;
  };
  const prime_case primes[] = {{101, 17, 1}, {1009, 54, 1}, {10007, 173, 3}};
  for (const prime_case& pc : primes) {
    const std::int64_t p = pc.p;
    for (const std::int64_t b : {2, 4, 6, 8}) {
      for (const std::int64_t a :
           {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, (INT64_MAX - 10) / p}) {
        const std::int64_t n = a * p + b + 1;
        for (std::int64_t k = 1; k <= pc.last_k; k += pc.k_step) {
          const auto modulus = static_cast<std::uint64_t>(p);
          const std::int64_t expected = ballsum::series_sum(n, k, {.modulus = modulus});
          const unsigned threads = 1 + static_cast<unsigned>(k % 3);
          ASSERT_EQ(ballsum::closed_form_sum(n, -k, {.threads = threads, .modulus = modulus}),
                    expected)
              << "p=" << p << " n=" << n << " (a=" << a << ", b=" << b << ") k=" << k
              << " threads=" << threads;
        }
      }
    }
  }
}

// Modulo m, against the series, for k from the smallest up to 2000 (on either side of rows of
// targets and of the sizes from which threads are taken), for n = 3, 5, 7, 9 and those n
// shifted by m and 2m; and the program's answer for each is the closed form's.
TEST(ClosedForms, MatchTheSeriesModuloM) {
  for (const std::int64_t b : {2, 4, 6, 8}) {
    for (const std::int64_t a : {0, 1, 2}) {
      const std::int64_t n = a * m + b + 1;
      for (const std::int64_t k : {1, 2, 3, 7, 8, 45, 64, 65, 300, 512, 513, 1000, 2000}) {
        if (a > 0 && k > 300) continue;  // the same series past theta^b: enough with a = 0
        const std::int64_t expected = ballsum::series_sum(n, k);
        ASSERT_EQ(ballsum::closed_form_sum(n, k), expected) << "n=" << n << " k=" << k;
        const auto program = ballsum::lattice_sum(n, k);
        ASSERT_TRUE(program.ok()) << program.error();
        ASSERT_EQ(program.value(), expected) << "the program, n=" << n << " k=" << k;
      }
    }
  }
}

// Any number of threads, and threads that cannot be started, give the same sum; the progress
// is told from closed_form_progress_from on, ending at the whole.
TEST(ClosedForms, SameSumWhateverTheThreads) {
  const std::int64_t n = 2 * m + 9;  // a = 2, b = 8: three counts at each c
  const std::int64_t one = ballsum::closed_form_sum(n, 3000, {.threads = 1});
  for (const unsigned threads : {0U, 2U, 7U}) {
    EXPECT_EQ(ballsum::closed_form_sum(n, 3000, {.threads = threads}), one) << threads;
  }
  EXPECT_EQ(ballsum::closed_form_sum(n, 3000, {.threads = 4, .thread_starts = 0}), one);
  std::vector<double> told;
  const std::int64_t k = 16385;  // k*k just past closed_form_progress_from
  ASSERT_GE(static_cast<std::uint64_t>(k * k), ballsum::closed_form_progress_from);
  ballsum::closed_form_sum(5, k,
                           {.threads = 3, .progress = [&](double done) { told.push_back(done); }});
  ASSERT_FALSE(told.empty());
  for (std::size_t i = 1; i < told.size(); ++i)
    EXPECT_LE(told[i - 1], told[i]);
  EXPECT_GT(told.back(), 0.0);
  EXPECT_LE(told.back(), 1.0);
  told.clear();
  ballsum::closed_form_sum(5, 3000, {.progress = [&](double done) { told.push_back(done); }});
  EXPECT_TRUE(told.empty()) << "a short run told its progress";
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
      {4, 10, static_cast<std::uint64_t>(m), "theta^3 has no closed form here"},
      {m + 11, 10, static_cast<std::uint64_t>(m), "theta^10 has no closed form here"},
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
