// The built higreet executable, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/run_program.hpp"

namespace {

using testing_support::run_options;
using testing_support::run_program;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

struct e2e_case {
  const char* name;
  run_options options;
};

TEST(HigreetProgram, SameThreeBytesWhateverTheInput) {
  const std::vector<e2e_case> cases = {
      {"no input", {.input = ""}},
      {"some input", {.input = "hello\nworld\n"}},
      {"binary input", {.input = std::string("\0\xff\n", 3)}},
      {"closed input", {.input = "", .in = stdin_kind::closed}},
      {"file input", {.input = "left unread", .in = stdin_kind::file}},
  };
  for (const e2e_case& c : cases) {
    const auto run = run_program(PROGRAM_PATH, c.options);
    EXPECT_EQ(run.out, "HI\n") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.exit_status, 0) << c.name;
    if (c.options.in == stdin_kind::file) {
      EXPECT_EQ(run.stdin_offset, 0) << c.name;
    }
  }
}

TEST(HigreetProgram, FailedWriteIsAnError) {
  const auto full = run_program(PROGRAM_PATH, {.input = "", .out = stdout_kind::full_disk});
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "higreet: cannot write the greeting: No space left on device\n");

  const auto closed = run_program(PROGRAM_PATH, {.input = "", .out = stdout_kind::closed});
  EXPECT_EQ(closed.exit_status, 1);
  EXPECT_EQ(closed.err, "higreet: cannot write the greeting: Bad file descriptor\n");
}

}  // namespace
