// The built twopow executable, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

// Each row gives a label, the input, the expected output, the expected error text and the exit
// status. Rows that fail expect no output and status 1. For 9 the answer is 9 * 2^6 = 576. "3.7"
// is read as 3, which comes back unchanged. The two range rows lie one step outside the signed
// 32-bit limits.
TEST(TwopowProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"first doubling", "4", "8\n", "", 0},
      {"whitespace around", " \n\t9 \n", "576\n", "", 0},
      {"fixed case two", "2", "1\n", "", 0},
      {"negative comes back", "-5", "-5\n", "", 0},
      {"smallest 32-bit value", "-2147483648", "-2147483648\n", "", 0},
      {"rest is not read", "6 junk", "48\n", "", 0},
      {"number stops at the point", "3.7", "3\n", "", 0},
      {"empty input", "", "", "twopow: n is missing: the input ends\n", 1},
      {"word", "ten", "", "twopow: n is not an integer: 'ten'\n", 1},
      {"above 32 bits", "2147483648", "",
       "twopow: n does not fit a signed 32-bit integer: '2147483648'\n", 1},
      {"below 32 bits", "-2147483649", "",
       "twopow: n does not fit a signed 32-bit integer: '-2147483649'\n", 1},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
  // "9" cut after its digit could have been "97".
  testing_support::check_table(PROGRAM_PATH, testing_support::reading_rows("twopow", "9", "576\n"));
  // Reuses the first row of the table, input "4" and output "8", so a new row placed at the top
  // changes what runs here.
  testing_support::check_table(PROGRAM_PATH, {testing_support::late_input_row(cases.front())});
  testing_support::check_table(PROGRAM_PATH, testing_support::io_failure_rows("twopow", "4"));
}

// A number that would be valid as input is still refused as an argument, because n is read from
// standard input.
TEST(TwopowProgram, CommandLine) {
  testing_support::check_options(PROGRAM_PATH, "twopow",
                                 "twopow: unexpected argument '2' (the input is read from standard "
                                 "input; see twopow --help)\n");
}

}  // namespace
