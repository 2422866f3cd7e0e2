#include "twopow/twopow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "twopow/tests/oracle.hpp"

namespace {

struct value_case {
  std::int32_t n;
  std::int64_t expected;
};

TEST(Twopow, KnownValues) {
  const std::vector<value_case> cases = {
      {1, 1},
      {2, 1},
      {3, 3},
      {4, 8},
      {5, 20},
      {6, 48},
      {9, 576},
      {0, 0},
      {-5, -5},
      {-1, -1},
      {INT32_MIN, INT32_MIN},
      // n - 3 is not representable for these; they are <= 3, so n comes back.
      {INT32_MIN + 1, INT32_MIN + 1},
      {INT32_MIN + 2, INT32_MIN + 2},
      {INT32_MIN + 3, INT32_MIN + 3},
  };
  for (const value_case& c : cases)
    EXPECT_EQ(twopow::value(c.n), c.expected) << "n=" << c.n;
}

// Every n from -100 to 5000, and a spread of larger ones.
TEST(Twopow, MatchesTheDoublingLoop) {
  std::vector<std::int32_t> ns;
  for (std::int32_t n = -100; n <= 5000; ++n)
    ns.push_back(n);
  ns.insert(ns.end(), {65'537, 1'234'567, 9'999'991, 16'777'216, 16'777'217});
  for (const std::int32_t n : ns)
    ASSERT_EQ(twopow::value(n), twopow::oracle::doubling_loop(n)) << "n=" << n;
}

// Golden values from the doubling loop, run once (about 8 s for the largest n).
TEST(Twopow, MatchesGoldenValuesNearTheTop) {
  const std::vector<value_case> cases = {
      {2147483647, 841605330}, {2147483646, 863621822}, {2147483645, 153220486},
      {2000000000, 406311038}, {1000000010, 6},         {1000000009, 2},
      {1000000006, 875000006}, {1500000000, 437866214},
  };
  for (const value_case& c : cases)
    EXPECT_EQ(twopow::value(c.n), c.expected) << "n=" << c.n;
}

}  // namespace
