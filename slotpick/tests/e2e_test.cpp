// The built slotpick executable, end to end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"
#include "common/testing/memory_limits.hpp"
#include "slotpick/tests/oracle.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::run_program;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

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
       "slotpick: n does not fit a signed 32-bit integer: '99999999999' (after q = 1)\n", 1},
      {.name = "rest of a file is left unread",
       .input = "1 2 1 2 1 next",
       .out = "1 0\n",
       .status = 0,
       .in = stdin_kind::file,
       .offset = 9},
      {.name = "read fails after the last request",
       .input = "1 2 1 1 2",
       .err = "slotpick: cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      {.name = "read fails after v, with no request",
       .input = "0 2 1",
       .err = "slotpick: cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      {.name = "read fails after v's end is seen",
       .input = "0 2 1 ",
       .out = "0 0\n",
       .status = 0,
       .in = stdin_kind::reset},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
  testing_support::check_table(PROGRAM_PATH, {testing_support::late_input_row(cases.front())});
  testing_support::check_table(PROGRAM_PATH, testing_support::io_failure_rows("slotpick", "0 1 1"));
}

// A list of 2^31 - 1 capacities would take 8 GB; only the slots named are counted.
TEST(SlotpickProgram, HugeSlotCountNeedsLittleMemory) {
  const auto run =
      run_program(PROGRAM_PATH, "4 2147483647 1  1 2147483647  1 2147483647  1 5  7 7");
  EXPECT_EQ(run.out, "2 2\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_LT(run.max_rss_kb, 64 * 1024);
}

// 150000 requests naming slots at random below 2^31: about 300000 distinct slots, counted in
// a table that grows to 4 MB (and holds 6 MB while it moves from 2 MB to 4 MB).
struct scattered_requests {
  std::string input;
  std::string answer;
};

const scattered_requests& scattered() {
  static const scattered_requests requests = [] {
    std::mt19937 random(2026);
    std::uniform_int_distribution<std::int32_t> slot(1, INT32_MAX);
    slotpick::oracle::requests list(150'000);
    std::string input = std::to_string(list.size()) + " 2147483647 1\n";
    for (auto& [a, b] : list) {
      a = slot(random);
      b = slot(random);
      input += std::to_string(a) + " " + std::to_string(b) + "\n";
    }
    const auto served = slotpick::oracle::allocate(1, list).served;
    return scattered_requests{input,
                              std::to_string(served.first) + " " + std::to_string(served.second)};
  }();
  return requests;
}

// Under every kind of memory limit, from too small to ample, slotpick is never ended by a
// signal: requests that name many distinct slots are refused with its message until the
// limit holds their counters, and answered from there on.
TEST(SlotpickProgram, MemoryLimitsAreKept) {
  using testing_support::limit_kind;
  using testing_support::limit_steps;
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const scattered_requests& r = scattered();
  testing_support::check_limit_ladder(PROGRAM_PATH, "scattered slots", r.input, r.answer, "memory",
                                      limit_kind::address_space,
                                      limit_steps(3'000, 24'000, 6'000, 14'000, 256));
  testing_support::check_limit_ladder(PROGRAM_PATH, "scattered slots", r.input, r.answer, "memory",
                                      limit_kind::data,
                                      limit_steps(512, 20'000, 4'000, 12'000, 256));
}

TEST(SlotpickProgram, MemoryCgroupLimitsAreKept) {
  const scattered_requests& r = scattered();
  testing_support::check_cgroup_ladder(
      PROGRAM_PATH, "scattered slots", r.input, r.answer, "memory",
      testing_support::limit_steps(1'024, 20'000, 4'000, 12'000, 256));
}

// An input that needs no table to speak of answers wherever the process can start: under a
// cgroup limit of half a megabyte, with standard input a file (whose readahead is no table).
TEST(SlotpickProgram, SmallInputsAnswerUnderTightLimits) {
  testing_support::check_answers_in_cgroups(PROGRAM_PATH, "one slot", "1 1 1 1 1", "1 0",
                                            testing_support::stdin_kind::file, {512, 1'024, 2'048});
}

TEST(SlotpickProgram, CommandLine) {
  testing_support::check_options(PROGRAM_PATH, "slotpick",
                                 "slotpick: unexpected argument '2' (the input is read from "
                                 "standard input; see slotpick --help)\n");
}

}  // namespace
