#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// How the program's standard streams are set up.
enum class stdin_kind { pipe, file, closed };
enum class stdout_kind { pipe, full_disk, closed };

struct run_options {
  std::string input;  // written to the pipe or the file
  stdin_kind in = stdin_kind::pipe;
  stdout_kind out = stdout_kind::pipe;
  long memory_limit_mb = 0;  // address-space limit for the program; 0: none
};

struct run_output {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when a signal ended the program
  int signal = 0;
  std::int64_t stdin_offset = -1;  // with stdin_kind::file: the file offset the program left
  long max_rss_kb = 0;             // the program's peak resident memory
};

// Runs the executable at `path` with no arguments and an empty environment.
run_output run_program(const std::string& path, const run_options& options);
run_output run_program(const std::string& path, const std::string& input);

}  // namespace testing_support
