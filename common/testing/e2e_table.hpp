#pragma once

// A program's end-to-end table: rows of input, how the standard streams are set up, and the
// expected standard output, standard error, exit status and input offset, run against the
// built executable.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/run_program.hpp"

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

}  // namespace testing_support
