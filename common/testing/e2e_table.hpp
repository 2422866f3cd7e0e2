#pragma once

// A program's end-to-end table: rows of input, how the standard streams are set up, and the
// expected standard output, standard error, exit status and input offset, run against the
// built executable.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/run_program.hpp"
#include "version.hpp"

namespace testing_support {

struct e2e_case {
  const char* name = "";
  std::string input = {};
  std::string out = {};
  std::string err = {};
  int status = 0;
  stdin_kind in = stdin_kind::pipe;
  stdout_kind to = stdout_kind::pipe;
  std::int64_t offset = -1;  // with stdin_kind::file: the offset left in it; -1: not checked
  std::vector<std::string> args = {};
};

inline void check_table(const std::string& path, const std::vector<e2e_case>& cases) {
  for (const e2e_case& c : cases) {
    const run_output run =
        run_program(path, run_options{.input = c.input, .in = c.in, .out = c.to, .args = c.args});
    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    if (c.offset >= 0) {
      EXPECT_EQ(run.stdin_offset, c.offset) << c.name;
    }
  }
}

// The failures every program that reads its input shares: the answer to `input` cannot be
// written (a full disk, a closed standard output), and the input cannot be read at all
// (closed, or a directory).
inline std::vector<e2e_case> io_failure_rows(const std::string& program, const std::string& input) {
  return {
      {.name = "failed write",
       .input = input,
       .err = program + ": cannot write the answer: No space left on device\n",
       .status = 1,
       .to = stdout_kind::full_disk},
      {.name = "closed input",
       .err = program + ": cannot read the input: Bad file descriptor\n",
       .status = 1,
       .in = stdin_kind::closed},
      {.name = "unreadable input",
       .err = program + ": cannot read the input: Is a directory\n",
       .status = 1,
       .in = stdin_kind::directory},
      {.name = "closed output",
       .input = input,
       .err = program + ": cannot write the answer: Bad file descriptor\n",
       .status = 1,
       .to = stdout_kind::closed},
  };
}

// The reads every program shares, for an input `whole` that ends with the last digit of the
// last token the program reads, whose answer is `answer`: from a file, with more after it,
// which is left unread there (the offset is the input's length); and from a socket that fails
// once it has given the input, cut after that digit (the number could have gone on: an
// error), and with a line feed after it (its end seen: the answer).
inline std::vector<e2e_case> reading_rows(const std::string& program, const std::string& whole,
                                          const std::string& answer) {
  return {
      {.name = "rest of a file is left unread",
       .input = whole + " and the rest",
       .out = answer,
       .status = 0,
       .in = stdin_kind::file,
       .offset = static_cast<std::int64_t>(whole.size())},
      {.name = "read fails right after the last digit",
       .input = whole,
       .err = program + ": cannot read the input: Connection reset by peer\n",
       .status = 1,
       .in = stdin_kind::reset},
      {.name = "read fails after the line feed",
       .input = whole + "\n",
       .out = answer,
       .status = 0,
       .in = stdin_kind::reset},
  };
}

// The input of `input_row` again, on a non-blocking pipe whose data comes a moment late: the
// same answer.
inline e2e_case late_input_row(e2e_case input_row) {
  input_row.name = "non-blocking input that comes late";
  input_row.in = stdin_kind::late;
  return input_row;
}

// The command line, the same in every program: --help and --version write to standard
// output and leave the input unread; any other argument is an error, before any input is
// read. `unexpected` is the program's message for the argument "2".
inline void check_options(const std::string& path, const std::string& program,
                          const std::string& unexpected) {
  const std::vector<e2e_case> cases = {
      {.name = "--version",
       .input = "2 1",
       .out = program + " " + build_info::version + "\n",
       .in = stdin_kind::file,
       .offset = 0,
       .args = {"--version"}},
      {.name = "unexpected argument",
       .input = "2 1",
       .err = unexpected,
       .status = 1,
       .in = stdin_kind::file,
       .offset = 0,
       .args = {"2"}},
      {.name = "unexpected argument after --", .err = unexpected, .status = 1, .args = {"--", "2"}},
      {.name = "--help to a full disk",
       .err = program + ": cannot write the help text: No space left on device\n",
       .status = 1,
       .to = stdout_kind::full_disk,
       .args = {"--help"}},
  };
  check_table(path, cases);

  const run_output help =
      run_program(path, run_options{.input = "2 1", .in = stdin_kind::file, .args = {"--help"}});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.stdin_offset, 0) << "--help with input waiting leaves it unread";
  EXPECT_EQ(help.out.rfind("Usage: " + program + " [--help] [--version]", 0), 0U) << help.out;
  EXPECT_NE(help.out.find("\nExample"), std::string::npos) << help.out;  // Example: or Examples:
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("an argument is not one of the above"), std::string::npos) << help.out;
}

}  // namespace testing_support
