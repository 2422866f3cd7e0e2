#include "ballsum/ballsum.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ballsum/arithmetic/modular.hpp"
#include "ballsum/recurrences/recurrences.hpp"
#include "ballsum/series/kernel.hpp"
#include "ballsum/series/series.hpp"
#include "ballsum/tests/kernel_forms.hpp"
#include "ballsum/tests/oracle.hpp"
#include "common/testing/run_program.hpp"
#include "common/testing/tiers.hpp"

namespace {

constexpr std::int64_t m = 1'000'000'007;

struct value_case {
  const char* name;
  std::int64_t n;
  std::int64_t k;
  std::int64_t expected;
};

// Shoup's product, a w mod p or that plus p, for factors a < p and any w < 2^32: against the
// remainder of the whole product, at m, at an odd modulus near 2^30 and at small primes, for
// the extremes of a and w and random ones.
TEST(Modular, ShoupProductsStayBelowTwiceThePrime) {
  std::mt19937_64 random(5);
  for (const std::uint64_t p : {std::uint64_t{m}, std::uint64_t{1'073'741'789}, std::uint64_t{3},
                                std::uint64_t{101}, std::uint64_t{1'000'003}}) {
    const ballsum::modular mod(p);
    std::vector<std::uint64_t> factors = {0, 1, 2, p - 2, p - 1};
    std::vector<std::uint64_t> values = {0, 1, p - 1, p, 2 * p - 1, 0xffff'ffff, 0xffff'fffe};
    for (int i = 0; i < 200; ++i) {
      factors.push_back(random() % p);
      values.push_back(random() >> 32);
    }
    for (const std::uint64_t a : factors) {
      const std::uint64_t a_shoup = mod.shoup(a);
      for (const std::uint64_t w : values) {
        const std::uint64_t product = mod.mul_shoup(a, a_shoup, w);
        ASSERT_LT(product, 2 * p) << "p=" << p << " a=" << a << " w=" << w;
        ASSERT_EQ(product % p,
                  static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * w % p))
            << "p=" << p << " a=" << a << " w=" << w;
      }
    }
  }
}

TEST(LatticeSum, KnownValues) {
  const std::vector<value_case> cases = {
      {"zero radius, one coordinate", 1, 0, 0},
      {"zero radius, many coordinates", 1'000'000'000'000, 0, 0},
      {"no coordinates, no radius", 0, 0, 0},
      {"no coordinates, any radius", 0, 7, 0},
      {"no coordinates, largest radius", 0, -46339, 0},
      {"line, radius 1: -1, 0, +1", 1, 1, 2},
      {"plane, radius 1: four unit vectors", 2, 1, 4},
      {"plane, radius 2", 2, 2, 20},
      {"space, radius 2", 3, 2, 66},
      {"line, radius 3", 1, 3, 12},
      {"negative radius is the same ball", 3, -2, 66},
      {"line: k(k+1)", 1, 31622, 31622LL * 31623 % m},
      {"line, largest k", 1, -46339, 46339LL * 46340 % m},
      {"radius 1: 2n", 123'456'789'012, 1, 123'456'789'012 * 2 % m},
      {"radius 1, n = m: wraps to 0", m, 1, 0},
      {"radius 1, largest n", INT64_MAX, 1,
       static_cast<std::int64_t>((__int128{INT64_MAX} * 2) % m)},
  };
  for (const value_case& c : cases) {
    const auto sum = ballsum::lattice_sum(c.n, c.k);
    ASSERT_TRUE(sum.ok()) << c.name << ": " << sum.error();
    EXPECT_EQ(sum.value(), c.expected) << c.name;
  }
}

// The program's way (whichever method it picks) and the recurrences alone, against counting
// every point of every small ball.
TEST(LatticeSum, MatchesEnumerationOfEveryPoint) {
  struct way {
    const char* name;
    std::int64_t (*sum)(std::int64_t n, std::int64_t k);
  };
  const way ways[] = {
      {"lattice_sum",
       [](std::int64_t n, std::int64_t k) {
         const auto sum = ballsum::lattice_sum(n, k);
         EXPECT_TRUE(sum.ok()) << sum.error();
         return sum.ok() ? sum.value() : -1;
       }},
      {"recurrences", ballsum::sum_by_recurrences},
  };
  for (const way& w : ways) {
    for (int n = 0; n <= 4; ++n) {
      for (int k = -5; k <= 5; ++k) {
        ASSERT_EQ(w.sum(n, k), ballsum::oracle::enumerate(n, k))
            << w.name << ": n=" << n << " k=" << k;
      }
    }
  }
}

// One and two coordinates take closed forms for any k; hold them to a walk over the square.
TEST(Series, LineAndPlaneMatchAWalkOverTheSquare) {
  for (std::int64_t k = 0; k <= 200; k += (k < 50 ? 1 : 29)) {
    std::int64_t line = 0;
    std::int64_t plane = 0;
    for (std::int64_t x = -k; x <= k; ++x) {
      line += std::abs(x);
      for (std::int64_t y = -k; y <= k; ++y) {
        if (x * x + y * y <= k * k) plane += std::abs(x) + std::abs(y);
      }
    }
    if (k == 0) continue;
    EXPECT_EQ(ballsum::series_sum(1, k), line % m) << "k=" << k;
    EXPECT_EQ(ballsum::series_sum(2, -k), plane % m) << "k=" << k;
  }
}

TEST(Recurrences, FillOnlyTheEntriesTheyReach) {
  // n = 2, k = 1: tables of 3 x 2 entries. objem is reached only at column 0 of rows 0 and 1.
  EXPECT_EQ(ballsum::sum_by_recurrences(2, 1), 4);
  const std::vector<std::vector<std::int64_t>> counts = {{1, -1}, {1, -1}, {-1, -1}};
  const std::vector<std::vector<std::int64_t>> sums = {{0, 0}, {0, 2}, {-1, 4}};
  EXPECT_EQ(ballsum::gula, counts);
  EXPECT_EQ(ballsum::gula2, sums);
}

// Every n up to 60 with |k| up to 12; and radii whose k^2 falls on either side of a row of
// targets (64), the smallest pieces and the default ones, and spans several of them.
TEST(Series, MatchesTheRecurrences) {
  struct group {
    std::vector<std::int64_t> ns;
    std::vector<std::int64_t> ks;
  };
  std::vector<std::int64_t> small_n;
  std::vector<std::int64_t> small_k;
  for (std::int64_t n = 1; n <= 60; ++n)
    small_n.push_back(n);
  for (std::int64_t k = -12; k <= 12; ++k)
    small_k.push_back(k);
  const group groups[] = {{small_n, small_k}, {{3, 7}, {7, 8, 9, 44, 45, 46, 47, 63, 64, 65, 91}}};
  for (const group& g : groups) {
    for (const std::int64_t n : g.ns) {
      for (const std::int64_t k : g.ks) {
        ASSERT_EQ(ballsum::series_sum(n, k), ballsum::sum_by_recurrences(n, k))
            << "n=" << n << " k=" << k;
      }
    }
  }
}

class SeriesTiers : public testing_support::each_tier {};

// With each tier's sweep, 1, 2 or 3 threads, and pieces from the smallest (64 targets: every
// level of pieces is reached with small k) to the default: the same sums as the plain series
// loop, for radii whose k*k falls on either side of rows, pieces and their squares, and for
// pieces of every size from the smallest up to one past what a radius needs.
TEST_P(SeriesTiers, SameAnswerWhateverTheThreadsAndPieces) {
  struct group {
    std::vector<std::int64_t> ns;
    std::vector<std::int64_t> ks;
    std::vector<std::uint64_t> pieces;  // 0: the default
  };
  const group groups[] = {
      {{3, 5}, {63, 64, 65, 90, 91, 92, 127, 128, 129, 181, 182, 256, 257}, {64, 256, 4096, 0}},
      {{1'000'003}, {50, 120, 300}, {64, 128, 1024, 65536, 0}},
  };
  for (const group& g : groups) {
    for (const std::int64_t n : g.ns) {
      for (const std::int64_t k : g.ks) {
        const std::int64_t reference = ballsum::oracle::by_plain_series(n, static_cast<int>(k));
        for (const unsigned threads : {1U, 2U, 3U}) {
          for (const std::uint64_t piece : g.pieces) {
            ASSERT_EQ(ballsum::series_sum(n, k, {.threads = threads, .piece = piece}), reference)
                << "n=" << n << " k=" << k << " threads=" << threads << " piece=" << piece;
          }
        }
      }
    }
  }
  // Past the size from which threads are used by default, against one thread.
  const std::int64_t one = ballsum::series_sum(1'000'000'007'000, 700, {.threads = 1});
  for (const unsigned threads : {0U, 2U, 3U}) {
    EXPECT_EQ(ballsum::series_sum(1'000'000'007'000, 700, {.threads = threads}), one)
        << "threads=" << threads;
  }
}

// Modulo small primes, where k*k passes p and 2p at small k: the coefficients below the
// largest multiple of p taken modulo p^2, and the exponent split as n - 1 = a p + b; against
// theta's powers by Lucas's theorem. Exponents whose low digit b is generic (the coefficients
// of theta^b pass p, so that their high digits matter) and the special ones (b = 0 and 1, known
// outright; 2, whose coefficients stay below p; p - 1, where b + 1 = p), with a from 0 up to
// past p; radii on either side of p and 2p and the largest below 3p; with each tier, 1 to 3
// threads and pieces small enough that both runs of them have many.
TEST_P(SeriesTiers, SmallPrimesMatchPowersByLucas) {
  struct prime_case {
    std::int64_t p;
    std::vector<std::int64_t> ks;
  };
  // k = (p + 1) / 2 for p = 3, 5 and 7: k*k - c*c = p for c = k - 1, where the final sum
  // takes theta(q^p)^a's term at p from g_0 alone (k*k - c*c is never 2p, 2 modulo 4).
  const prime_case primes[] = {{101, {9, 10, 11, 12, 14, 15, 16, 17}},
                               {1009, {31, 32, 40, 44, 45, 50, 54, 55}},
                               {3, {2}},
                               {5, {3}},
                               {7, {4}}};
  std::mt19937_64 random(27);
  for (const prime_case& pc : primes) {
    const std::int64_t p = pc.p;
    std::vector<std::int64_t> exponents;
    for (const std::int64_t b : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, p - 1}) {
      for (const std::int64_t a : {std::int64_t{0}, std::int64_t{1}, p + 3})
        exponents.push_back(a * p + b);
    }
    for (int i = 0; i < 6; ++i)  // generic low digits, and any a (up to n = 2^63 - 1)
      exponents.push_back(static_cast<std::int64_t>(random() >> 1) - 1);
    exponents.push_back(INT64_MAX - 1);
    const std::int64_t last = pc.ks.back() * pc.ks.back();
    ASSERT_LT(last, 3 * p);
    const auto powers = ballsum::oracle::theta_powers(p, last, exponents);
    for (std::size_t i = 0; i < exponents.size(); ++i) {
      const std::int64_t n = exponents[i] + 1;
      for (const std::int64_t k : pc.ks) {
        const std::int64_t expected = ballsum::oracle::sum_from_power(p, n, k, powers[i]);
        for (const unsigned threads : {1U, 2U, 3U}) {
          for (const std::uint64_t piece : {64U, 256U, 0U}) {
            const ballsum::series_options options{
                .threads = threads, .piece = piece, .modulus = static_cast<std::uint64_t>(p)};
            ASSERT_EQ(ballsum::series_sum(n, k, options), expected)
                << "p=" << p << " n=" << n << " (b=" << exponents[i] % p << ") k=" << k
                << " threads=" << threads << " piece=" << piece;
          }
        }
      }
    }
  }
}

// A modulus the series cannot take is refused in every build, before any table is made, with
// what is wrong with it; so is a piece that is not a power of two from a row on.
TEST(Series, RefusesWhatItCannotWorkWith) {
  struct refusal {
    std::uint64_t modulus;
    std::int64_t k;
    std::uint64_t piece;
    const char* message;
  };
  const refusal cases[] = {
      {100, 3, 0, "the modulus 100 is not an odd prime below 2^30"},
      {91, 3, 0, "the modulus 91 is not an odd prime below 2^30"},  // 7 * 13
      {1, 1, 0, "the modulus 1 is not an odd prime below 2^30"},
      {1'073'741'827, 3, 0, "the modulus 1073741827 is not an odd prime below 2^30"},
      // Its least multiple from m on, 3 p, is past what the sweep reduces modulo.
      {500'000'003, 3, 0,
       "the modulus 500000003 has no multiple from 1000000007 to 1039000000 for the "
       "sweep to reduce modulo"},
      {101, 18, 0,
       "the modulus 101 is too small for k*k = 324 (k*k must be below "
       "three times it)"},
      {static_cast<std::uint64_t>(m), 3, 100,
       "a series' piece of 100 targets is not a power of two from 64 on"},
      {static_cast<std::uint64_t>(m), 3, 32,
       "a series' piece of 32 targets is not a power of two from 64 on"},
  };
  for (const refusal& r : cases) {
    try {
      ballsum::series_sum(7, r.k, {.piece = r.piece, .modulus = r.modulus});
      ADD_FAILURE() << "modulus " << r.modulus << ", piece " << r.piece << " taken";
    } catch (const std::invalid_argument& refused) {
      EXPECT_STREQ(refused.what(), r.message);
    }
  }
  // The largest prime the sweep's moduli are sure to hold, and one past m whose multiple is
  // itself, are taken.
  EXPECT_EQ(ballsum::modulus_problem(38'999'993, 3 * 38'999'993ULL - 1), std::nullopt);
  EXPECT_EQ(ballsum::modulus_problem(1'038'999'991, 46339ULL * 46339), std::nullopt);
  EXPECT_EQ(ballsum::modulus_problem(static_cast<std::uint64_t>(m), 46339ULL * 46339),
            std::nullopt);
}

// The same modulo 101, against counting every point of the ball: three and four coordinates
// (b = 2 and 3) with k*k from below 101 to past 2 * 101.
TEST(Series, SmallPrimeMatchesEnumeration) {
  for (int n = 3; n <= 4; ++n) {
    for (int k = 9; k <= 17; ++k) {
      ASSERT_EQ(ballsum::series_sum(n, k, {.piece = 64, .modulus = 101}),
                ballsum::oracle::enumerate(n, k, 101))
          << "n=" << n << " k=" << k;
    }
  }
}

// Moduli from 10^4 on, where the sums the square's phase keeps whole pass 32 bits: W of the
// low digits (c*c times digits below p, over every c) from p = 10^4 on, W of a target's
// accumulator from 10^5 on; with k*k on either side of p and 2p and up to 3p. The exponents'
// low digits b are those the divisor sums give (2, 4, 6 and 8: their coefficients modulo p^2
// are as good as random from b = 6 on) and, where one product with theta is cheap, 5 and 9;
// a is 0, 1 and near the largest n. Against the divisor sums (oracle.hpp), stretched by
// theta(q^p)^a. Under emulation (some twenty times slower) only 10^4: the sums past the
// sweeps are the same code on every tier, which the native runs check.
struct prime_table {
  std::int64_t p;
  std::vector<std::int64_t> ks;
  std::vector<int> powers;                               // b
  std::vector<std::int64_t> as;                          // a; -1 for near the largest n
  std::vector<std::pair<unsigned, std::uint64_t>> runs;  // threads and piece (0: the default)
};

void expect_series_matches_divisor_sums(const prime_table& table) {
  const std::int64_t p = table.p;
  const std::int64_t last = table.ks.back() * table.ks.back();
  ASSERT_LT(last, 3 * p);
  for (const int b : table.powers) {
    const int closed = b % 2 == 0 ? b : b - 1;  // b odd: theta^(b-1) times theta
    auto power = ballsum::oracle::theta_power_by_divisors(closed, p, last);
    if (closed != b) power = ballsum::oracle::times_theta(power, p);
    for (const std::int64_t listed : table.as) {
      const std::int64_t a = listed >= 0 ? listed : (INT64_MAX - 10) / p;
      const std::int64_t n = a * p + b + 1;
      const auto stretched = ballsum::oracle::stretched(power, p, a);
      for (const std::int64_t k : table.ks) {
        const std::int64_t expected = ballsum::oracle::sum_from_power(p, n, k, stretched);
        for (const auto& [threads, piece] : table.runs) {
          const ballsum::series_options options{
              .threads = threads, .piece = piece, .modulus = static_cast<std::uint64_t>(p)};
          ASSERT_EQ(ballsum::series_sum(n, k, options), expected)
              << "p=" << p << " n=" << n << " (a=" << a << ", b=" << b << ") k=" << k
              << " threads=" << threads << " piece=" << piece;
        }
      }
    }
  }
}

TEST_P(SeriesTiers, LargerPrimesReachEveryWordOfTheSums) {
  expect_series_matches_divisor_sums(
      {10007, {100, 101, 141, 142, 173}, {2, 4, 5, 6, 8, 9}, {0, 1, -1}, {{1, 256}, {3, 0}}});
  if (!testing_support::emulator().empty()) return;
  expect_series_matches_divisor_sums({100003, {317, 448, 547}, {5, 8}, {0, -1}, {{2, 0}}});
}

// 10^6, on the tier the processor runs best: every sum of the square's phase near the top of
// what 32 bits hold, and the lifts at p and 2p.
TEST(Series, AMillionReachesEveryWordOfTheSums) {
  if (!testing_support::emulator().empty()) GTEST_SKIP() << "too slow under emulation";
  expect_series_matches_divisor_sums({1000003, {1001}, {6, 8}, {1}, {{1, 0}}});
  expect_series_matches_divisor_sums({1000003, {1415}, {8}, {-1}, {{3, 0}}});
}

// The divisor sums the larger primes are checked with, against theta's powers by direct
// multiplication.
TEST(Oracles, DivisorSumsMatchPowersOfTheta) {
  constexpr std::int64_t last = 10'000;
  std::vector<std::int64_t> power(last + 1);
  power[0] = 1;  // theta^0
  for (int b = 1; b <= 10; ++b) {
    power = ballsum::oracle::times_theta(power, m);
    if (b % 2 == 0) {
      ASSERT_EQ(ballsum::oracle::theta_power_by_divisors(b, m, last), power) << "b=" << b;
      for (const std::int64_t j : {1, 2, 25, 65, 1000, 9999, 10000}) {
        ASSERT_EQ(ballsum::oracle::theta_coefficient(b, j, m), power[static_cast<std::size_t>(j)])
            << "b=" << b << " j=" << j;
      }
    }
  }
}

TEST(Oracles, PowersByLucasMatchEnumeration) {
  const std::int64_t p = 101;
  const auto powers = ballsum::oracle::theta_powers(p, 17 * 17, {0, 1, 2, 3});
  for (int n = 1; n <= 4; ++n) {
    for (int k = 0; k <= 17; ++k) {
      ASSERT_EQ(ballsum::oracle::sum_from_power(p, n, k, powers[static_cast<std::size_t>(n - 1)]),
                ballsum::oracle::enumerate(n, k, p))
          << "n=" << n << " k=" << k;
    }
  }
}

// Coefficients 0 ... size - 1 after a row of zeros, in a private mapping: untouched pages
// cost no memory, so a test can place its targets past 31000^2 and fill only what they read.
// Below the row of zeros, a page that cannot be read: a window that starts further down faults.
class sparse_series {
 public:
  explicit sparse_series(std::uint64_t size)
      : page_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))),
        bytes_(page_ + (ballsum::kernel::row + size) * sizeof(std::uint32_t)),
        data_(::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
    if (data_ != MAP_FAILED) ::mprotect(data_, page_, PROT_NONE);
  }
  ~sparse_series() {
    if (data_ != MAP_FAILED) ::munmap(data_, bytes_);
  }
  sparse_series(const sparse_series&) = delete;
  sparse_series& operator=(const sparse_series&) = delete;
  bool mapped() const { return data_ != MAP_FAILED; }
  std::uint32_t* p() const {
    return reinterpret_cast<std::uint32_t*>(static_cast<char*>(data_) + page_) +
           ballsum::kernel::row;
  }

 private:
  std::uint64_t page_;
  std::uint64_t bytes_;
  void* data_;
};

// Where the sweeps are tried: c_begin from c_low to c_low + 39 and c_end up to 39 further, the
// first target from first_low to 6000 further. Near the start of the series (windows that
// reach into the zeros below it) and far into it, up to the largest c (46339, where c*c and the
// weights are largest).
struct placement {
  const char* name;
  std::uint64_t c_low;
  std::uint64_t first_low;
};
constexpr placement placements[] = {
    {"near", 1, 0}, {"far", 31544, 31621 * 31621}, {"farthest", 46262, 46339ULL * 46339}};

// Random rounds of a sweep over the coefficients of a sparse_series at `at`, filled with
// values below `below` (or all below - 1 when `largest`): ranges of targets and of c that
// start and end inside and on the edges of rows and tiles, with the default reach and small
// ones (tiles of 8, 16 and 32). round(p, first, count, c_begin, c_end, reach, where) runs
// one and checks it.
template <class Round>
void sweep_rounds(const placement& at, std::uint64_t below, bool largest, Round&& round) {
  const std::uint64_t c_last = at.c_low + 77;
  const std::uint64_t lowest = at.first_low - std::min(at.first_low, c_last * c_last);
  const std::uint64_t size = at.first_low + 6000;
  const sparse_series series(size);
  if (!series.mapped()) GTEST_SKIP() << "no address space for " << size << " coefficients";
  std::uint32_t* const p = series.p();
  std::mt19937_64 random(31);
  for (std::uint64_t i = lowest; i < size - at.c_low * at.c_low; ++i)
    p[i] = static_cast<std::uint32_t>(largest ? below - 1 : random() % below);
  for (int r = 0; r < 150; ++r) {
    const std::uint64_t rows = 1 + random() % 4;
    const std::uint64_t first = at.first_low + random() % (6000 - rows * ballsum::kernel::row);
    const std::uint64_t c_begin = at.c_low + random() % 40;
    const std::uint64_t c_end =
        std::min<std::uint64_t>(c_begin + random() % 40, ballsum::kernel::largest_c);
    const std::uint64_t reach =
        r % 2 == 0 ? ballsum::kernel::default_reach : 8 * (1 + random() % 100);
    const std::string where = std::string(at.name) + (largest ? ", largest values" : "") +
                              ", c from " + std::to_string(c_begin) + " to " +
                              std::to_string(c_end) + ", reach " + std::to_string(reach);
    round(p, first, rows * ballsum::kernel::row, c_begin, c_end, reach, where, random);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Every form of the sweeps (kernel_forms.hpp): each tier's own where the processor has it, the
// loops at every tier's width with plain primitives, and the tiers' units through SIMDe; the
// test names say which, and a form that cannot run here is skipped with the reason.
class KernelForms : public testing::TestWithParam<ballsum::tests::kernel_form> {
 protected:
  void SetUp() override {
    const ballsum::tests::kernel_form& form = GetParam();
    if (!form.missing.empty()) GTEST_SKIP() << form.missing;
#if defined(__x86_64__)
    // On an emulated x86-64 processor only the tiers' own forms are new: the others do not
    // depend on the processor, and the native run has run them.
    if (!form.native && !testing_support::emulator().empty()) {
      GTEST_SKIP() << "the same on every x86-64 processor: run by the native tests";
    }
#endif
    if (form.native && !common::simd::supported(*form.native)) {
      GTEST_SKIP() << "this processor does not run the " << common::simd::name(*form.native)
                   << " tier";
    }
  }
};

// Each form of the sweep against a plain loop over the same coefficients, modulo m, the
// multiples of small primes the series of the tests reduce modulo, and the largest modulus
// the sweep takes, where its reductions come closest to their bounds: random coefficients and
// accumulators, and the largest (the modulus less one, and 2^32 - 1), which the reductions
// must keep in range.
TEST_P(KernelForms, SweepAddsEveryWindow) {
  namespace kernel = ballsum::kernel;
  const kernel::sweep_function sweep = GetParam().sweep;
  for (const std::uint64_t modulus : {kernel::kernel_modulus(m), kernel::kernel_modulus(101),
                                      kernel::kernel_modulus(10007), kernel::largest_modulus}) {
    for (const placement& at : placements) {
      for (const bool largest : {false, true}) {
        sweep_rounds(at, modulus, largest,
                     [&](const std::uint32_t* p, std::uint64_t first, std::uint64_t count,
                         std::uint64_t c_begin, std::uint64_t c_end, std::uint64_t reach,
                         const std::string& where, std::mt19937_64& random) {
                       std::vector<std::uint32_t> acc(2 * count);  // B, then W
                       for (std::uint32_t& a : acc)
                         a = static_cast<std::uint32_t>(largest ? ~0U : random());
                       const std::vector<std::uint32_t> before = acc;
                       sweep({p, acc.data(), acc.data() + count, first, count, c_begin, c_end,
                              reach, modulus});
                       for (std::uint64_t t = 0; t < count; ++t) {
                         const std::uint64_t j = first + t;
                         std::uint64_t b = before[t] % modulus;
                         std::uint64_t w = before[count + t] % modulus;
                         for (std::uint64_t c = c_begin; c < c_end && c * c <= j; ++c) {
                           b = (b + p[j - c * c]) % modulus;
                           w = (w + c * c % modulus * p[j - c * c]) % modulus;
                         }
                         ASSERT_EQ(acc[t] % modulus, b)
                             << where << ", modulus " << modulus << ": B of target " << j;
                         ASSERT_EQ(acc[count + t] % modulus, w)
                             << where << ", modulus " << modulus << ": W of target " << j;
                       }
                     });
      }
    }
  }
}

// Each form of the exact sweep against a plain loop in 128-bit integers: coefficients up to
// 2^30 - 1, accumulators that already hold nearly the most a whole series adds to them (and,
// with the largest values, all ones in the low 32 bits of B and W, so that every tile carries).
TEST_P(KernelForms, ExactSweepAddsEveryWindow) {
  namespace kernel = ballsum::kernel;
  const kernel::exact_function sweep = GetParam().exact;
  const auto sums_of = [](std::uint64_t digits, std::uint64_t high) {
    const kernel::exact_sums s = kernel::exact_value(digits, high);
    return std::pair{s.b, s.w_low + (static_cast<unsigned __int128>(s.w_high) << 32)};
  };
  for (const placement& at : placements) {
    for (const bool largest : {false, true}) {
      sweep_rounds(
          at, std::uint64_t{1} << 30, largest,
          [&](const std::uint32_t* p, std::uint64_t first, std::uint64_t count,
              std::uint64_t c_begin, std::uint64_t c_end, std::uint64_t reach,
              const std::string& where, std::mt19937_64& random) {
            // Room for a round's 40 values of c: below 2^36 more in B, 2^35 more in W >> 32.
            const std::uint64_t b_most = (std::uint64_t{1} << 46) - (std::uint64_t{1} << 36);
            const std::uint64_t w_high_most = (std::uint64_t{1} << 48) - (std::uint64_t{1} << 35);
            std::vector<std::uint64_t> acc(2 * count);  // the digits words, then the high ones
            for (std::uint64_t t = 0; t < count; ++t) {
              const std::uint64_t b = largest ? b_most - 1 : random() % b_most;
              const std::uint64_t w_low = largest ? 0xffff'ffff : random() % (1ULL << 32);
              const std::uint64_t w_high = largest ? w_high_most - 1 : random() % w_high_most;
              acc[t] = w_low | (b << 32);
              acc[count + t] = w_high | ((b >> 32) << kernel::exact_b_shift);
              ASSERT_TRUE(sums_of(acc[t], acc[count + t]) ==
                          std::pair(b, w_low + (static_cast<unsigned __int128>(w_high) << 32)));
            }
            const std::vector<std::uint64_t> before = acc;
            sweep({p, acc.data(), acc.data() + count, first, count, c_begin, c_end, reach});
            for (std::uint64_t t = 0; t < count; ++t) {
              const std::uint64_t j = first + t;
              auto [b, w] = sums_of(before[t], before[count + t]);
              for (std::uint64_t c = c_begin; c < c_end && c * c <= j; ++c) {
                b += p[j - c * c];
                w += static_cast<unsigned __int128>(c * c) * p[j - c * c];
              }
              const auto [got_b, got_w] = sums_of(acc[t], acc[count + t]);
              ASSERT_EQ(got_b, b) << where << ": B of target " << j;
              ASSERT_TRUE(got_w == w) << where << ": W of target " << j;
            }
          });
    }
  }
}

INSTANTIATE_EACH_TIER(SeriesTiers);
INSTANTIATE_TEST_SUITE_P(Forms, KernelForms, testing::ValuesIn(ballsum::tests::kernel_forms()),
                         [](const auto& form) { return form.param.name; });

// A thread that cannot be started (a process limit) means fewer threads, never a failure.
TEST(Series, ThreadsThatCannotStartGiveTheSameSum) {
  const std::int64_t one = ballsum::series_sum(5, 600, {.threads = 1});
  for (const unsigned starts : {0U, 1U}) {
    EXPECT_EQ(ballsum::series_sum(5, 600, {.threads = 4, .thread_starts = starts, .piece = 4096}),
              one)
        << "threads started: " << starts;
  }
}

TEST(Oracles, PlainSeriesAgreesWithTheRecurrences) {
  for (std::int64_t n = 3; n <= 9; ++n) {
    for (int k = 1; k <= 8; ++k) {
      ASSERT_EQ(ballsum::oracle::by_plain_series(n, k), ballsum::sum_by_recurrences(n, k))
          << "n=" << n << " k=" << k;
    }
  }
}

TEST(Series, LargeDimensionsMatchCountingByMultisets) {
  const std::vector<std::int64_t> dimensions = {
      INT64_MAX, INT64_MAX - 1, 1'000'000'000'000'000'000, m - 1, m, m + 1, 2 * m, 1'000'000, 61};
  for (const std::int64_t n : dimensions) {
    for (int k = 1; k <= 5; ++k) {
      ASSERT_EQ(ballsum::series_sum(n, k), ballsum::oracle::by_multisets(n, k))
          << "n=" << n << " k=" << k;
    }
  }
}

TEST(Oracles, AgreeWithEachOther) {
  for (int n = 0; n <= 4; ++n) {
    for (int k = 0; k <= 5; ++k) {
      ASSERT_EQ(ballsum::oracle::by_multisets(n, k), ballsum::oracle::enumerate(n, k))
          << "n=" << n << " k=" << k;
    }
  }
}

struct error_case {
  const char* name;
  std::int64_t n;
  std::int64_t k;
  std::string message;
};

TEST(LatticeSum, RejectsWhatHasNoAnswer) {
  const std::vector<error_case> cases = {
      {"negative n", -1, 1, "n must not be negative: -1"},
      {"most negative n", INT64_MIN, 0, "n must not be negative: -9223372036854775808"},
      {"k past the 32-bit square", 1, 46340, "k is out of range: 46340 (|k| may be at most 46339)"},
      {"negative k past it", 0, -46340, "k is out of range: -46340 (|k| may be at most 46339)"},
      {"largest k", 1, INT64_MAX,
       "k is out of range: 9223372036854775807 (|k| may be at most 46339)"},
  };
  for (const error_case& c : cases) {
    const auto sum = ballsum::lattice_sum(c.n, c.k);
    ASSERT_FALSE(sum.ok()) << c.name;
    EXPECT_EQ(sum.error(), c.message) << c.name;
  }
}

}  // namespace
