#pragma once

// A program's end-to-end table: rows of input and the expected standard output, standard
// error and exit status, run against the built executable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/run_program.hpp"

namespace testing_support {

struct e2e_case {
  const char* name;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

inline void check_table(const std::string& path, const std::vector<e2e_case>& cases) {
  for (const e2e_case& c : cases) {
    const run_output run = run_program(path, c.input);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.exit_status, c.status) << c.name;
  }
}

}  // namespace testing_support
