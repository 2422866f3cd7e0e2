#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// How the program's standard input is given.
enum class stdin_kind {
  pipe,       // the input, then the end of the input
  file,       // a regular file holding the input, whose offset is reported afterwards
  closed,     // no descriptor 0: every read fails
  directory,  // a descriptor that cannot be read: every read fails
  reset,      // a socket that delivers the input, then fails (its peer went away)
  late,       // a pipe in non-blocking mode, the input written a moment after the start
};
// Where the program's standard output goes.
enum class stdout_kind {
  pipe,       // captured
  full_disk,  // /dev/full: every write fails
  closed,     // no descriptor 1
};

struct run_options {
  std::string input;  // written to the pipe, the file or the socket
  stdin_kind in = stdin_kind::pipe;
  stdout_kind out = stdout_kind::pipe;
  std::vector<std::string> args = {};  // command-line arguments after the program's name
  // Address-space limit (RLIMIT_AS) and data limit (RLIMIT_DATA) for the program; 0: none.
  // An emulator does not pass them on: tests that set one skip themselves when emulator() is
  // not empty.
  long memory_limit_kb = 0;
  long data_limit_kb = 0;
  // A cgroup's process list (its cgroup.procs) that the program joins before it starts;
  // empty: it stays in the test's own group.
  std::string cgroup_procs = {};
};

struct run_output {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when a signal ended the program
  int signal = 0;
  std::int64_t stdin_offset = -1;  // with stdin_kind::file: the file offset the program left
  long max_rss_kb = 0;             // the program's peak resident memory
};

// The command that runs the built programs, before each program's path: empty when they run
// on this processor, else an emulator and its options (TEST_PROGRAM_EMULATOR in the tests'
// environment, e.g. "qemu-x86_64-static -cpu max", or the build's cross-compiling emulator).
const std::vector<std::string>& emulator();

// True when this process can open a pseudo-terminal (a container or chroot may have no
// /dev/pts): tests that need one skip without it.
bool terminals_available();

// Runs the executable at `path` with standard input, output and error on a new pseudo-
// terminal (raw: no echo, no line-feed translation), `input` typed into it, and returns
// what the program wrote there (in `out`) and how it ended.
// The terminal is `columns` wide.
run_output run_in_terminal(const std::string& path, const std::string& input,
                           unsigned short columns = 80);

// Runs the executable at `path` with `options.args` and an empty environment.
run_output run_program(const std::string& path, const run_options& options);
run_output run_program(const std::string& path, const std::string& input);

}  // namespace testing_support
