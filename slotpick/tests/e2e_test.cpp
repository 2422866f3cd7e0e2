// The built slotpick executable, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::run_program;

TEST(SlotpickProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"fall back, then refuse", "3 2 1\n1 2\n1 2\n1 2\n", "1 1\n", "", 0},
      {"no requests", "0 5 5", "0 0\n", "", 0},
      {"negative n", "0 -1 1", "", "slotpick: n must not be negative: -1\n", 1},
      {"slot past n", "1 2 1 3 1", "",
       "slotpick: request 1: first choice 3 is not a slot (slots are 1 ... 2)\n", 1},
      {"second choice past n", "1 2 1 1 3", "",
       "slotpick: request 1: second choice 3 is not a slot (slots are 1 ... 2)\n", 1},
      {"input ends early", "2 2 1 1 2", "",
       "slotpick: request 2: first choice is missing: the input ends\n", 1},
      {"word", "1 2 1 x 2", "", "slotpick: request 1: first choice is not an integer: 'x'\n", 1},
      {"out of range", "1 99999999999 1", "",
       "slotpick: n does not fit a signed 32-bit integer: '99999999999'\n", 1},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
}

// A list of 2^31 - 1 capacities would take 8 GB; only the slots named are counted.
TEST(SlotpickProgram, HugeSlotCountNeedsLittleMemory) {
  const auto run =
      run_program(PROGRAM_PATH, "4 2147483647 1  1 2147483647  1 2147483647  1 5  7 7");
  EXPECT_EQ(run.out, "2 2\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_LT(run.max_rss_kb, 64 * 1024);
}

TEST(SlotpickProgram, FailedWriteIsAnError) {
  const auto run =
      run_program(PROGRAM_PATH, {.input = "0 1 1", .out = testing_support::stdout_kind::full_disk});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "slotpick: cannot write the answer: No space left on device\n");
}

TEST(SlotpickProgram, LeavesTheRestOfAFileUnread) {
  const auto run = run_program(
      PROGRAM_PATH, {.input = "1 2 1 2 1 next", .in = testing_support::stdin_kind::file});
  EXPECT_EQ(run.out, "1 0\n");
  EXPECT_EQ(run.stdin_offset, 9);
}

}  // namespace
