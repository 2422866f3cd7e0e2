// The built ballsum executable, end to end: standard input in; standard output, standard
// error and exit status out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ballsum/series.hpp"
#include "ballsum/tests/oracle.hpp"
#include "common/testing/e2e_table.hpp"
#include "common/testing/memory_limits.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::run_options;
using testing_support::run_program;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

TEST(BallsumProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"trace: plane, radius 1", "2 1", "4\n", "", 0},
      {"space, radius 2", "3\n2\n", "66\n", "", 0},
      {"whitespace around", " \t\n3 \r\n -2 \n", "66\n", "", 0},
      {"rest of the input is not read", "2 1abc xyz", "4\n", "", 0},
      {"plus signs", "+2 +2", "20\n", "", 0},
      {"largest n, radius 5", "9223372036854775807 -5",
       std::to_string(ballsum::oracle::by_multisets(INT64_MAX, 5)) + "\n", "", 0},
      {"no coordinates", "0 5", "0\n", "", 0},
      {"empty input", "", "", "ballsum: n is missing: the input ends\n", 1},
      {"only n", "5\n", "", "ballsum: k is missing: the input ends (after n = 5)\n", 1},
      {"n is a word", "five 1", "", "ballsum: n is not an integer: 'five'\n", 1},
      {"k is a word", "5 one", "", "ballsum: k is not an integer: 'one' (after n = 5)\n", 1},
      // n is read as formatted extraction reads it, up to the "e": the message says so.
      {"exponent", "1e3 1", "", "ballsum: k is not an integer: 'e3' (after n = 1)\n", 1},
      {"n beyond 64 bits", "9223372036854775808 1", "",
       "ballsum: n does not fit a signed 64-bit integer: '9223372036854775808'\n", 1},
      {"k beyond 64 bits", "1 -9223372036854775809", "",
       "ballsum: k does not fit a signed 64-bit integer: '-9223372036854775809' (after n = 1)\n",
       1},
      {"negative n", "-3 1", "", "ballsum: n must not be negative: -3\n", 1},
      {"k beyond the 32-bit square", "1 46340", "",
       "ballsum: k is out of range: 46340 (|k| may be at most 46339)\n", 1},
      {"line: closed form past k*k = m", "1 31623", "45745\n", "", 0},
      // Three and five coordinates (theta^2 and theta^4, by divisor sums), at the largest k
      // and shifted by m and 2m (theta(q^m) and its square times them): the values of
      // bench/ballsum_closed_forms, which counts the disc a column at a time and sums sigma.
      {"space, largest k", "3 46339", "103283081\n", "", 0},
      {"five coordinates, past k*k = m", "5 -31623", "589719555\n", "", 0},
      {"space shifted by m, past k*k = m", "1000000010 31623", "752268432\n", "", 0},
      {"five coordinates shifted by 2m, largest k", "2000000019 46339", "497151279\n", "", 0},
      // n - 1 = m: theta^(n-1) = theta(q^m) modulo m, so that no series is needed past
      // k*k = m (the value from that closed form, summed in Python).
      {"past k*k = m, n - 1 = m", "1000000008 31623", "73829\n", "", 0},
      {.name = "rest of a file is left unread",
       .input = "2 1 and the rest",
       .out = "4\n",
       .status = 0,
       .in = stdin_kind::file,
       .offset = 3},
      // The digits "1" might go on: "2 1" cut here could be "2 12".
      {.name = "read fails after k",
       .input = "2 1",
       .err = "ballsum: cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      {.name = "read fails after the line feed",
       .input = "2 1\n",
       .out = "4\n",
       .status = 0,
       .in = stdin_kind::reset},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
  testing_support::check_table(PROGRAM_PATH, {testing_support::late_input_row(cases.front())});
  // Seven and nine coordinates (theta^6 and theta^8), and shifted by m: against the series,
  // run here in process.
  std::vector<e2e_case> series_rows;
  for (const std::int64_t n : {7LL, 9LL, 1'000'000'014LL, 2'000'000'023LL}) {
    series_rows.push_back({"seven and nine coordinates, and shifted by m",
                           std::to_string(n) + " 2000",
                           std::to_string(ballsum::series_sum(n, 2000)) + "\n", "", 0});
  }
  testing_support::check_table(PROGRAM_PATH, series_rows);
  testing_support::check_table(PROGRAM_PATH, testing_support::io_failure_rows("ballsum", "2 1"));
}

// Large k need gigabytes; with 200 MB of address space they are refused up front, with what
// the input needs and what the limit leaves the series: 200 MB less the program itself (a
// static executable of a few MB) and the budget's reserve.
TEST(BallsumProgram, MemoryThatIsNotThereIsAnError) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  struct need {
    const char* input;
    std::string k;
    long least_mb;  // the coefficients alone
    long most_mb;   // with a few MB for a thread's accumulators
  };
  const need needs[] = {
      {"4 31622", "31622", 3815, 3900},  // 4 bytes a coefficient
      // 8 bytes a coefficient below 2m, 4 above it.
      {"4 -46339", "-46339", 15820, 15920},
  };
  for (const need& n : needs) {
    const auto run =
        run_program(PROGRAM_PATH, run_options{.input = n.input, .memory_limit_kb = 200 << 10});
    EXPECT_EQ(run.exit_status, 1) << n.input;
    EXPECT_EQ(run.out, "") << n.input;
    const std::string before = "ballsum: k = " + n.k + " needs ";
    const std::string middle = " MB of memory; this process may use ";
    ASSERT_EQ(run.err.substr(0, before.size()), before) << run.err;
    const std::size_t at = run.err.find(middle);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 4), " MB\n") << run.err;
    const long needed = std::stol(run.err.substr(before.size()));
    EXPECT_GE(needed, n.least_mb) << n.input;
    EXPECT_LE(needed, n.most_mb) << n.input;
    const long may_use = std::stol(run.err.substr(at + middle.size()));
    EXPECT_LT(may_use, 200) << n.input;
    EXPECT_GE(may_use, 190) << n.input;
  }
}

// Under every kind of memory limit, from too small to ample, ballsum is never ended by a
// signal: it refuses with its message until the limit holds what the input needs (k = 1000:
// about 5 MB for one thread, 1 MB more for a second; the steps are fine where the threads come
// in), and answers from there on.
TEST(BallsumProgram, MemoryLimitsAreKept) {
  using testing_support::limit_kind;
  using testing_support::limit_steps;
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const std::string input = "10 1000";
  const auto unlimited = run_program(PROGRAM_PATH, input);
  ASSERT_EQ(unlimited.exit_status, 0);
  const std::string answer = unlimited.out.substr(0, unlimited.out.size() - 1);
  testing_support::check_limit_ladder(PROGRAM_PATH, "k = 1000", input, answer, "memory",
                                      limit_kind::address_space,
                                      limit_steps(3'000, 24'000, 7'000, 18'000, 256));
  testing_support::check_limit_ladder(PROGRAM_PATH, "k = 1000", input, answer, "memory",
                                      limit_kind::data,
                                      limit_steps(512, 20'000, 5'000, 16'000, 256));
}

TEST(BallsumProgram, MemoryCgroupLimitsAreKept) {
  const std::string input = "10 1000";
  const auto unlimited = run_program(PROGRAM_PATH, input);
  ASSERT_EQ(unlimited.exit_status, 0);
  testing_support::check_cgroup_ladder(
      PROGRAM_PATH, "k = 1000", input, unlimited.out.substr(0, unlimited.out.size() - 1), "memory",
      testing_support::limit_steps(1'024, 20'000, 5'000, 16'000, 256));
}

// A long run (about a second here) shows its progress on a terminal, and rubs it out before
// the answer, which is the same as on a pipe; on a pipe, standard error stays empty.
TEST(BallsumProgram, ProgressOnATerminalOnly) {
  if (!testing_support::terminals_available()) GTEST_SKIP() << "no pseudo-terminal here";
  const auto piped = run_program(PROGRAM_PATH, "4 2000");
  ASSERT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.err, "");
  ASSERT_FALSE(piped.out.empty());

  const auto shown = testing_support::run_in_terminal(PROGRAM_PATH, "4 2000\n");
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.out.find("% done, "), std::string::npos) << shown.out;
  // The line is rubbed out with blanks back to its start, then the answer follows.
  const std::size_t last_return = shown.out.rfind('\r');
  ASSERT_NE(last_return, std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.substr(last_return + 1), piped.out);
  EXPECT_EQ(shown.out.find_first_not_of(' ', shown.out.rfind('\r', last_return - 1) + 1),
            last_return)
      << shown.out;
}

// In a narrow terminal the line is cut short of the last column, so that "\r" and the blanks
// that rub it out cover all of it: nothing but the answer is left.
TEST(BallsumProgram, ProgressFitsANarrowTerminal) {
  if (!testing_support::terminals_available()) GTEST_SKIP() << "no pseudo-terminal here";
  const auto piped = run_program(PROGRAM_PATH, "4 2000");
  const auto shown = testing_support::run_in_terminal(PROGRAM_PATH, "4 2000\n", 40);
  ASSERT_EQ(shown.exit_status, 0);
  const std::size_t answer = shown.out.rfind('\r') + 1;
  EXPECT_EQ(shown.out.substr(answer), piped.out);
  std::size_t lines = 0;
  for (std::size_t start = 0; start + 1 < answer; ++lines) {  // the pieces before the last "\r"
    const std::size_t next = shown.out.find('\r', start + 1);
    const std::string piece = shown.out.substr(start, next - start);
    EXPECT_LE(piece.size(), 1U + 39U) << piece;  // "\r" and at most 39 columns
    EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
    start = next;
  }
  EXPECT_GE(lines, 2U) << shown.out;  // a progress line was shown, then rubbed out
}

TEST(BallsumProgram, CommandLine) {
  testing_support::check_options(PROGRAM_PATH, "ballsum",
                                 "ballsum: unexpected argument '2' (the input is read from "
                                 "standard input; see ballsum --help)\n");
}

}  // namespace
