#include "slotpick/slotpick.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/testing/tiers.hpp"
#include "slotpick/slots.hpp"
#include "slotpick/tests/crowded.hpp"
#include "slotpick/tests/oracle.hpp"

namespace {

using slotpick::counts;

common::result<counts> run(const std::string& input,
                           std::size_t block = common::reader::default_block,
                           const slotpick::counting& how = {}) {
  common::reader in(input, block);
  return slotpick::solve(in, how);
}

struct value_case {
  const char* name;
  std::string input;
  counts expected;
};

TEST(Slotpick, KnownCounts) {
  const std::vector<value_case> cases = {
      {"no requests", "0 3 5", {0, 0}},
      {"negative q reads no pair", "-4 3 5 junk", {0, 0}},
      {"no capacity", "2 3 0  1 2  2 3", {0, 0}},
      {"negative capacity", "2 3 -7  1 2  2 3", {0, 0}},
      {"same slot twice, exhausted", "2 1 1  1 1  1 1", {1, 0}},
      {"one slot of two units", "3 1 2  1 1  1 1  1 1", {2, 0}},
      {"fall back, then refuse", "3 2 1  1 2  1 2  1 2", {1, 1}},
      {"second choice only when the first is exhausted", "3 2 2  1 2  1 2  2 1", {3, 0}},
      {"never from both", "4 2 1  1 2  1 2  2 1  2 1", {1, 1}},
      {"no slots, no requests", "0 0 9", {0, 0}},
      {"rest is not read", "1 2 1  2 1  this is not read", {1, 0}},
      {"largest n", "3 2147483647 1  2147483647 1  2147483647 1  5 5", {2, 1}},
  };
  for (const value_case& c : cases) {
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{5}, common::reader::default_block}) {
      const auto served = run(c.input, block);
      ASSERT_TRUE(served.ok()) << c.name << ": " << served.error();
      EXPECT_EQ(served.value(), c.expected) << c.name << ", block " << block;
    }
  }
}

struct error_case {
  const char* name;
  std::string input;
  std::string message;
};

TEST(Slotpick, RejectsWhatHasNoAnswer) {
  const std::vector<error_case> cases = {
      {"empty input", "", "q is missing: the input ends"},
      {"n missing", "3", "n is missing: the input ends (after q = 3)"},
      {"v missing", "0 3", "v is missing: the input ends (after n = 3)"},
      {"negative n", "2 -1 5  1 1  1 1", "n must not be negative: -1"},
      {"negative n without requests", "0 -1 5", "n must not be negative: -1"},
      {"slot 0", "1 3 1  0 1", "request 1: first choice 0 is not a slot (slots are 1 ... 3)"},
      {"slot past n", "2 3 1  1 2  4 1",
       "request 2: first choice 4 is not a slot (slots are 1 ... 3)"},
      {"second choice never consulted", "1 3 1  1 9",
       "request 1: second choice 9 is not a slot (slots are 1 ... 3)"},
      {"negative slot", "1 3 1  -2 1",
       "request 1: first choice -2 is not a slot (slots are 1 ... 3)"},
      {"no slots", "1 0 1  1 1", "request 1: first choice 1 is not a slot (there are none)"},
      {"input ends before the pairs", "3 3 1  1 2",
       "request 2: first choice is missing: the input ends"},
      {"input ends inside a pair", "2 3 1  1 2  3",
       "request 2: second choice is missing: the input ends"},
      {"word for a slot", "1 3 1  1 two", "request 1: second choice is not an integer: 'two'"},
      {"slot beyond 32 bits", "1 3 1  4294967297 1",
       "request 1: first choice does not fit a signed 32-bit integer: '4294967297'"},
      {"q beyond 32 bits", "2147483648 1 1",
       "q does not fit a signed 32-bit integer: '2147483648'"},
      {"number stops at the point", "1 1 1.5", "request 1: first choice is not an integer: '.5'"},
  };
  for (const error_case& c : cases) {
    const auto served = run(c.input);
    ASSERT_FALSE(served.ok()) << c.name;
    EXPECT_EQ(served.error(), c.message) << c.name;
  }
}

class RandomInstances : public testing_support::each_tier {};

// Random instances, small and crowded, or named among the top slots of a larger n (dense
// counters too large for the nearest caches, or sparse ones), at every counter width and with
// counters that start sparse and go dense part way, read with each tier of the reader, held
// to the plain allocation and to what any allocation must satisfy.
TEST_P(RandomInstances, MatchThePlainAllocation) {
  std::mt19937 random(12345);
  const std::int32_t capacities[] = {-1, 0, 1, 2, 3, 4, 255, 256, 65535, 65536};
  for (int round = 0; round < 3000; ++round) {
    // The slots named are the top `used` of n: n near 2^31 (sparse counters), n past 2^18
    // (dense counters fetched ahead of use), or n = used.
    const int size = round % 3;
    const std::int32_t used = std::uniform_int_distribution<std::int32_t>(1, 40)(random);
    const std::int32_t n = size == 0 ? 2'147'483'647 - used : size == 1 ? 400'000 - used : used;
    const std::int32_t v =
        round % 2 == 0 ? std::uniform_int_distribution<std::int32_t>(-1, 4)(random)
                       : capacities[std::uniform_int_distribution<std::size_t>(0, 9)(random)];
    const bool crowded = v > 4;  // enough requests to use a large capacity up
    const std::int32_t q =
        std::uniform_int_distribution<std::int32_t>(0, crowded ? 3000 : 120)(random);
    slotpick::oracle::requests requests;
    std::string input =
        std::to_string(q) + " " + std::to_string(n) + " " + std::to_string(v) + "\n";
    std::uniform_int_distribution<std::int32_t> slot(n - used + 1,
                                                     crowded ? n - used + std::min(used, 3) : n);
    for (std::int32_t i = 0; i < q; ++i) {
      requests.emplace_back(slot(random), slot(random));
      input += std::to_string(requests.back().first) + " " +
               std::to_string(requests.back().second) + "\n";
    }
    const std::uint64_t budgets[] = {0, 64, slotpick::default_dense_budget};
    // Blocks too small for the reader to take many numbers at a time, blocks it refills while
    // it does, and all of the input in one.
    const std::size_t block = round % 4 == 0 ? common::reader::default_block
                              : round % 4 == 1
                                  ? std::uniform_int_distribution<std::size_t>(72, 400)(random)
                                  : std::uniform_int_distribution<std::size_t>(1, 64)(random);
    const auto served =
        run(input, block,
            {.dense_budget = size == 2 ? budgets[round / 3 % 3] : slotpick::default_dense_budget});
    ASSERT_TRUE(served.ok()) << served.error();
    const auto expected = slotpick::oracle::allocate(v, requests);
    ASSERT_EQ(served.value(), expected.served) << input;
    // Each request is served once at most, and only a positive capacity serves any.
    ASSERT_GE(served.value().first, 0);
    ASSERT_GE(served.value().second, 0);
    ASSERT_LE(served.value().first + served.value().second, std::max(q, 0));
    if (v <= 0) {
      ASSERT_EQ(served.value(), (counts{0, 0})) << input;
    }
  }
}

INSTANTIATE_EACH_TIER(RandomInstances);

// The oracle itself: no slot gives more than its capacity, so none falls below its floor,
// and the units taken are the requests served.
TEST(Oracle, TakesNoMoreThanEachSlotHolds) {
  std::mt19937 random(4242);
  for (int round = 0; round < 500; ++round) {
    const std::int32_t v = std::uniform_int_distribution<std::int32_t>(-2, 5)(random);
    std::uniform_int_distribution<std::int32_t> slot(1, 12);
    slotpick::oracle::requests requests(std::uniform_int_distribution<std::size_t>(0, 80)(random));
    for (auto& request : requests)
      request = {slot(random), slot(random)};
    const auto outcome = slotpick::oracle::allocate(v, requests);
    std::int64_t taken = 0;
    for (const auto& [number, left] : outcome.left) {
      ASSERT_GE(left, std::min(v, 0));
      taken += std::max(v, 0) - std::max<std::int64_t>(left, 0);
    }
    ASSERT_EQ(taken, std::int64_t{outcome.served.first} + outcome.served.second);
  }
}

// The same requests, with slot numbers shifted past the dense limit (counted sparse), give the
// same counts; so does the sparse table forced on the requests as they are.
TEST(Slotpick, SparseCountingMatchesDense) {
  std::mt19937 random(777);
  for (int round = 0; round < 300; ++round) {
    const std::int32_t n = std::uniform_int_distribution<std::int32_t>(1, 3000)(random);
    const std::int32_t shift = 2'147'483'647 - n;
    const std::int32_t q = 2000;
    std::string dense = std::to_string(q) + " " + std::to_string(n) + " 2\n";
    std::string sparse = std::to_string(q) + " 2147483647 2\n";
    std::uniform_int_distribution<std::int32_t> slot(1, n);
    for (std::int32_t i = 0; i < 2 * q; ++i) {
      const std::int32_t s = slot(random);
      dense += std::to_string(s) + " ";
      sparse += std::to_string(s + shift) + " ";
    }
    const auto a = run(dense);
    const auto b = run(sparse);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.value(), b.value());
    // The same requests counted by the sparse table alone, whatever their few slots.
    const auto c = run(dense, common::reader::default_block, {.sparse_only = true});
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(a.value(), c.value());
  }
}

// Slot numbers that a fixed multiplicative hash sends to one place (the top 14 bits of the
// product with 0x9E3779B97F4A7C15 are zero): the table must count them all correctly. How
// fast it does so is a benchmark figure (bench/run), not a test.
TEST(Slotpick, SlotsCraftedToCollideAreCountedRight) {
  const std::vector<std::int32_t> crowded = slotpick::crowded_slots(3000);
  std::mt19937 random(99);
  for (const std::int32_t v : {1, 2}) {
    slotpick::oracle::requests requests;
    std::string input = "6000 2147483647 " + std::to_string(v) + "\n";
    for (int i = 0; i < 6000; ++i) {
      requests.emplace_back(crowded[random() % crowded.size()], crowded[random() % crowded.size()]);
      input += std::to_string(requests.back().first) + " " +
               std::to_string(requests.back().second) + "\n";
    }
    const auto served = run(input);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served.value(), slotpick::oracle::allocate(v, requests).served) << "v = " << v;
  }
}

TEST(SparseSlots, KeepsEveryCounterThroughGrowth) {
  slotpick::sparse_slots slots(1);
  for (std::int32_t s = 1; s <= 100'000; ++s)
    slots.taken(s * 7919) = static_cast<std::uint32_t>(s);
  for (std::int32_t s = 1; s <= 100'000; ++s) {
    ASSERT_EQ(slots.taken(s * 7919), static_cast<std::uint32_t>(s));
  }
  // Every slot once, and none that was never named: the growth neither lost nor copied one.
  std::int64_t entries = 0;
  slots.for_each([&](std::int32_t slot, std::uint32_t taken) {
    ++entries;
    EXPECT_EQ(static_cast<std::int64_t>(slot), static_cast<std::int64_t>(taken) * 7919);
  });
  EXPECT_EQ(entries, 100'000);
}

}  // namespace
