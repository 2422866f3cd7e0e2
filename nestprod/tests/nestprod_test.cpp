#include "nestprod/nestprod.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/memory.hpp"
#include "common/testing/text.hpp"
#include "nestprod/tests/oracle.hpp"
#include "nestprod/tests/shapes.hpp"

namespace {

// Runs the whole program logic on `input`, read `block` bytes at a time.
common::result<std::int64_t> run(const std::string& input,
                                 std::size_t block = common::reader::default_block) {
  common::reader in(input, block);
  return nestprod::solve(in);
}

// The input "1 <token>".
std::string with_count(const std::string& token) {
  std::string input = "1 ";
  input += token;
  return input;
}

using testing_support::repeat;

struct value_case {
  const char* name;
  std::string input;
  std::int64_t expected;
};

TEST(Nestprod, KnownValues) {
  const std::vector<value_case> cases = {
      {"empty input", "", 1},
      {"count without token", "7\n", 1},
      {"missing count", "(())", 1},
      {"non-numeric count", "abc (())", 1},
      {"count above 32 bits", "2147483648 (())", 1},
      {"count below 32 bits", "-2147483649 (())", 1},
      {"count at the 32-bit edge", "-2147483648 (())", 2},
      {"one pair", "1 ()", 1},
      {"two deep", "1 (())", 2},
      {"three deep", "1 ((()))", 3},
      {"two leaves inside", "1 (()())", 2},
      {"leaf and a pair inside", "1 (()(()))", 3},
      {"two outermost leaves", "1 ()()", 1},
      {"two outermost pairs", "1 (())(())", 4},
      {"five", "1 ((())(()))", 5},
      {"any character closes", "1 (x", 1},
      {"bracket of another kind closes", "1 (]", 1},
      {"one unclosed", "1 (", 0},
      {"two unclosed", "1 ((", 0},
      {"inner closed, outer not", "1 (()", 0},
      {"token ends at whitespace", "3 (( ))", 0},
      {"token right after the count", "3(())", 2},
      {"count value has no effect", "-123456 (())", 2},
      {"2^62 fits", with_count(repeat("(())", 62)), std::int64_t{1} << 62},
      {"the largest value", with_count(nestprod::oracle::pairs_with_product(INT64_MAX)), INT64_MAX},
      {"overflow inside an unclosed pair", with_count("((" + repeat("(())", 70) + ")"), 0},
      {"overflow before an unclosed pair", with_count(repeat("(())", 70) + "("), 0},
  };
  for (const value_case& c : cases) {
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{3}, common::reader::default_block}) {
      const auto value = run(c.input, block);
      ASSERT_TRUE(value.ok()) << c.name << ": " << value.error();
      EXPECT_EQ(value.value(), c.expected) << c.name << ", block " << block;
    }
  }
}

struct error_case {
  const char* name;
  std::string input;
  std::string message;
};

TEST(Nestprod, RejectsWhatHasNoValue) {
  const std::string max = nestprod::oracle::pairs_with_product(INT64_MAX);
  const std::vector<error_case> cases = {
      {"surplus closing bracket", "1 ())",
       "')' at character 3 of the bracket string closes no pair"},
      {"closing first", "1 )", "')' at character 1 of the bracket string closes no pair"},
      {"letter after the pairs", "1 ()x",
       "'x' at character 3 of the bracket string closes no pair"},
      {"control byte", std::string("1 \x01"),
       "'\\x01' at character 1 of the bracket string closes no pair"},
      {"stray before an unclosed pair", "1 )(",
       "')' at character 1 of the bracket string closes no pair"},
      {"2^63 does not fit", with_count(repeat("(())", 63)),
       "the value exceeds 9223372036854775807 (from the pair closed at character 252 on)"},
      {"one more than the largest", with_count(max + "(())"),
       "the value exceeds 9223372036854775807 (from the pair closed at character " +
           std::to_string(max.size() + 4) + " on)"},
      {"pair around the largest product", with_count("(" + max + ")"),
       "the value exceeds 9223372036854775807 (from the pair closed at character " +
           std::to_string(max.size() + 2) + " on)"},
  };
  for (const error_case& c : cases) {
    for (const std::size_t block : {std::size_t{1}, common::reader::default_block}) {
      const auto value = run(c.input, block);
      ASSERT_FALSE(value.ok()) << c.name;
      EXPECT_EQ(value.error(), c.message) << c.name;
    }
  }
}

// Random trees with wide and deep spots, runs of empty pairs, other closing characters,
// surplus closers and unclosed pairs, each held to the explicit tree.
std::string random_string(std::mt19937_64& random) {
  std::string out;
  const int steps = std::uniform_int_distribution<int>(0, 400)(random);
  int depth = 0;
  for (int i = 0; i < steps; ++i) {
    const int pick = std::uniform_int_distribution<int>(0, 99)(random);
    if (pick < 45) {
      out += '(', ++depth;
    } else if (pick < 85) {
      if (depth > 0 || pick < 47) out += ")]x"[pick % 3], --depth;
    } else if (pick < 91) {
      out += repeat("(())", std::uniform_int_distribution<int>(1, 40)(random));
    } else if (pick < 96) {
      out += repeat("()", std::uniform_int_distribution<int>(1, 40)(random));
    } else {
      const int d = std::uniform_int_distribution<int>(1, 30)(random);
      out += std::string(static_cast<std::size_t>(d), '(') +
             std::string(static_cast<std::size_t>(d), ')');
    }
  }
  const int close = std::uniform_int_distribution<int>(0, 3)(random);
  for (; close > 0 && depth > 0; --depth)
    out += ')';
  return out;
}

// Holds the program's answer for `token`, read `block` bytes at a time, to the explicit
// tree's.
void expect_as_the_tree(const std::string& token, std::size_t block) {
  const auto expected = nestprod::oracle::evaluate(token);
  // Whatever follows the token is never read (unless the token is empty: then it is the token).
  const auto value = run(token.empty() ? "5 " : "5 " + token + " ) trailing", block);
  const std::string where = token.substr(0, 200) + "... (" + std::to_string(token.size()) +
                            " characters, block " + std::to_string(block) + ")";
  switch (expected.kind) {
    case nestprod::oracle::outcome::value:
      ASSERT_TRUE(value.ok()) << where << ": " << value.error();
      ASSERT_EQ(value.value(), expected.value) << where;
      break;
    case nestprod::oracle::outcome::stray:
      ASSERT_FALSE(value.ok()) << where;
      ASSERT_NE(value.error().find(" at character " + std::to_string(expected.stray_at) + " "),
                std::string::npos)
          << where << ": " << value.error();
      break;
    case nestprod::oracle::outcome::too_large:
      ASSERT_FALSE(value.ok()) << where;
      ASSERT_EQ(value.error().rfind("the value exceeds", 0), 0U) << where << ": " << value.error();
      break;
  }
}

TEST(Nestprod, MatchesTheExplicitTree) {
  std::mt19937_64 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    const std::string token = random_string(random);
    const std::size_t block = round % 2 == 0
                                  ? std::uniform_int_distribution<std::size_t>(1, 64)(random)
                                  : common::reader::default_block;
    expect_as_the_tree(token, block);
  }
}

// The shapes no branch predictor learns, small: a chain with random empty pairs on each side;
// a tree whose values stay small; a random walk that leaves the 64-bit range early; long runs
// of opening brackets, then of closing ones (a block at a time).
class Shapes : public ::testing::Test {
 protected:
  nestprod::bracket_shapes shapes_{404};
};

TEST_F(Shapes, MatchTheExplicitTreeAcrossRefills) {
  const std::size_t blocks[] = {1, 3, 63, 64, 65, 200, common::reader::default_block};
  for (int round = 0; round < 60; ++round) {
    const std::string strings[] = {
        shapes_.chain(static_cast<int>(shapes_.pick(400))), shapes_.small_tree(shapes_.pick(3000)),
        shapes_.walk(static_cast<int>(shapes_.pick(4000)), shapes_.pick(2) == 0),
        shapes_.runs(static_cast<int>(shapes_.pick(20)) + 1)};
    for (const std::string& token : strings) {
      for (const std::size_t block : blocks)
        expect_as_the_tree(token, block);
    }
  }
}

// What the evaluator takes from the process's memory budget: a long flat string, or a deep
// run of opening brackets (64 to an entry), no more than its first table of 64 KiB; a string
// whose every level holds a finished pair (an entry a level) 8 bytes a level, within a
// doubling.
TEST(Evaluator, MemoryFollowsTheDepthNotTheLength) {
  using common::table_memory;
  const common::memory_budget& budget = common::memory_budget::process();
  const std::uint64_t before = budget.left();
  nestprod::evaluator pairs;
  const std::string flat = repeat("()", 1 << 20);
  const std::string deep = std::string(1 << 20, '(') + std::string(1 << 20, ')');
  EXPECT_EQ(pairs.feed(flat), flat.size());
  EXPECT_EQ(pairs.feed(deep), deep.size());
  EXPECT_EQ(pairs.depth(), 0U);
  ASSERT_TRUE(pairs.value().ok());
  EXPECT_EQ(pairs.value().value(), 1 << 20);
  EXPECT_LE(before - budget.left(), table_memory::cost(64 << 10));

  constexpr std::uint64_t depth = 1 << 20;
  nestprod::evaluator levels;
  const std::string nested = repeat("(()", depth);
  EXPECT_EQ(levels.feed(nested), nested.size());
  EXPECT_EQ(levels.depth(), depth);
  const std::uint64_t taken = before - budget.left();
  EXPECT_GE(taken, 8 * depth);
  EXPECT_LE(taken, table_memory::cost(64 << 10) + table_memory::cost(2 * 8 * depth + (64 << 10)));
}

}  // namespace
