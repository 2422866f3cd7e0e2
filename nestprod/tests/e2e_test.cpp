// The built nestprod executable, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::run_program;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(NestprodProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"five", "10 ((())(()))\n", "5\n", "", 0},
      {"token right after the count", "3(())", "2\n", "", 0},
      {"token ends at whitespace", "3 (( ))", "0\n", "", 0},
      {"empty input", "", "1\n", "", 0},
      {"count only", "12", "1\n", "", 0},
      {"count not a number", "x (())", "1\n", "", 0},
      {"unclosed", "1 (()", "0\n", "", 0},
      {"surplus closing bracket", "1 ())", "",
       "nestprod: ')' at character 3 of the bracket string closes no pair\n", 1},
      {"closing with nothing open", "1 )", "",
       "nestprod: ')' at character 1 of the bracket string closes no pair\n", 1},
      {"character after the pairs", "1 ()x", "",
       "nestprod: 'x' at character 3 of the bracket string closes no pair\n", 1},
      {"2^63 is out of range", "1 " + repeat("(())", 63), "",
       "nestprod: the value exceeds 9223372036854775807 (from the pair closed at character 252 "
       "on)\n",
       1},
      {"2^63 inside an unclosed pair", "1 (" + repeat("(())", 63), "0\n", "", 0},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
}

TEST(NestprodProgram, ReadAndWriteFailuresAreErrors) {
  const auto full = run_program(
      PROGRAM_PATH, {.input = "1 (())", .out = testing_support::stdout_kind::full_disk});
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "nestprod: cannot write the answer: No space left on device\n");

  const auto closed =
      run_program(PROGRAM_PATH, {.input = "", .in = testing_support::stdin_kind::closed});
  EXPECT_EQ(closed.exit_status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "nestprod: cannot read the input: Bad file descriptor\n");
}

TEST(NestprodProgram, LeavesTheRestOfAFileUnread) {
  const auto run =
      run_program(PROGRAM_PATH, {.input = "2 (()) next", .in = testing_support::stdin_kind::file});
  EXPECT_EQ(run.out, "2\n");
  EXPECT_EQ(run.stdin_offset, 6);
}

}  // namespace
