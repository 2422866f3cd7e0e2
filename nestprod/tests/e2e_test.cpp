// The built nestprod executable, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"
#include "common/testing/memory_limits.hpp"
#include "common/testing/text.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

using testing_support::repeat;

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
      {.name = "rest of a file is left unread",
       .input = "2 (()) next",
       .out = "2\n",
       .status = 0,
       .in = stdin_kind::file,
       .offset = 6},
      // Formatted extraction of the count stops at 'x' and takes nothing; neither may the
      // program, though it looks further to be able to quote the token.
      {.name = "count that is not a number is left unread",
       .input = "x(()) rest",
       .out = "1\n",
       .status = 0,
       .in = stdin_kind::file,
       .offset = 0},
      {.name = "read fails inside the string",
       .input = "1 (())",
       .err = "nestprod: cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      {.name = "read fails after the count's digits",
       .input = "12",
       .err = "nestprod: cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      // 'x' settles it: without a count the string is not read, so the lost bytes do not
      // matter.
      {.name = "read fails after a count that is no number",
       .input = "x",
       .out = "1\n",
       .status = 0,
       .in = stdin_kind::reset},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
  testing_support::check_table(PROGRAM_PATH, {testing_support::late_input_row(cases.front())});
  testing_support::check_table(PROGRAM_PATH,
                               testing_support::io_failure_rows("nestprod", "1 (())"));
}

// Each "(()" leaves a pair open that holds a finished one: an entry per level.
std::string nested(int depth) {
  return "1 " + repeat("(()", depth) + std::string(static_cast<std::size_t>(depth), ')');
}

// The stack of open pairs grows with the depth, as far as the address space allows, and no
// further: a small string needs next to nothing (beyond the program itself, about 2.5 MB of
// address space, and the half megabyte its memory budget keeps back), a deep one what its
// depth takes, and one deeper than the limit is an error, not a crash.
TEST(NestprodProgram, DepthWithinAnAddressSpaceLimit) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  struct limited_case {
    const char* name;
    std::string input;
    long limit_kb;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<limited_case> cases = {
      {"one pair in 3.5 MB", "1 ()", 3500, "1\n", "", 0},
      // Where the process can start at all, a string that needs no table to speak of answers:
      // its first block of open pairs needs no budget.
      {"one pair in 2.5 MB", "1 ()", 2500, "1\n", "", 0},
      {"depth 10^6 in 100 MB", nested(1'000'000), 100'000, "1000001\n", "", 0},
      // A refusal says what the string needs and what the process may use.
      {"depth 4*10^6 in 20 MB", nested(4'000'000), 20'000, "",
       "nestprod: the bracket string needs ", 1},
  };
  for (const limited_case& c : cases) {
    const auto run = testing_support::run_program(
        PROGRAM_PATH,
        testing_support::run_options{.input = c.input, .memory_limit_kb = c.limit_kb});
    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.name << ": " << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find(" MB of memory; this process may use "), std::string::npos)
          << c.name << ": " << run.err;
    }
  }
}

// Under every kind of memory limit, from too small to ample, nestprod is never ended by a
// signal: a string of depth 10^6 (8 MB of open pairs) is refused with its message until the
// limit holds its pairs, and answered from there on.
TEST(NestprodProgram, MemoryLimitsAreKept) {
  using testing_support::limit_kind;
  using testing_support::limit_steps;
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const std::string deep = nested(1'000'000);
  testing_support::check_limit_ladder(PROGRAM_PATH, "depth 10^6", deep, "1000001", "memory",
                                      limit_kind::address_space,
                                      limit_steps(3'000, 24'000, 9'000, 14'000, 256));
  testing_support::check_limit_ladder(PROGRAM_PATH, "depth 10^6", deep, "1000001", "memory",
                                      limit_kind::data,
                                      limit_steps(512, 20'000, 7'000, 12'000, 256));
}

TEST(NestprodProgram, MemoryCgroupLimitsAreKept) {
  testing_support::check_cgroup_ladder(
      PROGRAM_PATH, "depth 10^6", nested(1'000'000), "1000001", "memory",
      testing_support::limit_steps(1'024, 20'000, 7'000, 12'000, 256));
}

// An input that needs no table to speak of answers wherever the process can start: under a
// cgroup limit of half a megabyte, with standard input a file (whose readahead is no table).
TEST(NestprodProgram, SmallInputsAnswerUnderTightLimits) {
  testing_support::check_answers_in_cgroups(PROGRAM_PATH, "one pair", "1 ()", "1",
                                            testing_support::stdin_kind::file, {512, 1'024, 2'048});
}

TEST(NestprodProgram, CommandLine) {
  testing_support::check_options(PROGRAM_PATH, "nestprod",
                                 "nestprod: unexpected argument '2' (the input is read from "
                                 "standard input; see nestprod --help)\n");
}

}  // namespace
