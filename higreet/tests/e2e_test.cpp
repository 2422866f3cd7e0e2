// The built higreet executable, end to end: the same three bytes whatever the input, which
// is never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/e2e_table.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

// Runs the built program as a separate process and checks what it writes and its exit status. The
// table varies what standard input is and what it holds while the output stays the same, then
// makes standard output fail, where the error line and status 1 are expected instead. The second
// test covers the command line.
TEST(HigreetProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"no input", "", "HI\n", "", 0},
      {"some input", "hello\nworld\n", "HI\n", "", 0},
      {"binary input", std::string("\0\xff\n", 3), "HI\n", "", 0},
      {.name = "closed input", .out = "HI\n", .status = 0, .in = stdin_kind::closed},
      {.name = "unreadable input", .out = "HI\n", .status = 0, .in = stdin_kind::directory},
      {.name = "input that fails",
       .input = "9",
       .out = "HI\n",
       .status = 0,
       .in = stdin_kind::reset},
      {.name = "file is left unread",
       .input = "left unread",
       .out = "HI\n",
       .status = 0,
       .in = stdin_kind::file,
       .offset = 0},
      {.name = "failed write",
       .err = "higreet: cannot write the greeting: No space left on device\n",
       .status = 1,
       .to = stdout_kind::full_disk},
      {.name = "closed output",
       .err = "higreet: cannot write the greeting: Bad file descriptor\n",
       .status = 1,
       .to = stdout_kind::closed},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
}

TEST(HigreetProgram, CommandLine) {
  // The last argument is the whole error line expected for an argument the program does not know.
  testing_support::check_options(PROGRAM_PATH, "higreet",
                                 "higreet: unexpected argument '2' (see higreet --help)\n");
  // An argument with a line feed in it still makes one line.
  const auto run = testing_support::run_program(
      PROGRAM_PATH, testing_support::run_options{.input = "", .args = {"a\nb"}});
  // The line feed is byte 0x0a, written as its two hex digits; the doubled backslash here is a
  // single one in the output.
  EXPECT_EQ(run.err, "higreet: unexpected argument 'a\\x0ab' (see higreet --help)\n");
  EXPECT_EQ(run.exit_status, 1);
}

}  // namespace
