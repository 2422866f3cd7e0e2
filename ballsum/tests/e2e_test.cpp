// The built ballsum executable, end to end: standard input in; standard output, standard
// error and exit status out.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ballsum/series/series.hpp"
#include "ballsum/tests/oracle.hpp"
#include "common/testing/e2e_table.hpp"
#include "common/testing/memory_limits.hpp"
#include "common/testing/scratch_folder.hpp"
#include "version.hpp"

namespace {

using testing_support::e2e_case;
using testing_support::run_options;
using testing_support::run_program;
using testing_support::stdin_kind;
using testing_support::stdout_kind;

TEST(BallsumProgram, Table) {
  const std::vector<e2e_case> cases = {
      {"trace: plane, radius 1", "2 1", "4\n", "", 0},
      {"space, radius 2", "3\n2\n", "66\n", "", 0},
      {"whitespace around", " \t\n3 \r\n -2 \n", "66\n", "", 0},
      {"rest of the input is not read", "2 1abc xyz", "4\n", "", 0},
      {"plus signs", "+2 +2", "20\n", "", 0},
      {"largest n, radius 5", "9223372036854775807 -5",
       std::to_string(ballsum::oracle::by_multisets(INT64_MAX, 5)) + "\n", "", 0},
      {"no coordinates", "0 5", "0\n", "", 0},
      {"empty input", "", "", "ballsum: n is missing: the input ends\n", 1},
      {"only n", "5\n", "", "ballsum: k is missing: the input ends (after n = 5)\n", 1},
      {"n is a word", "five 1", "", "ballsum: n is not an integer: 'five'\n", 1},
      {"k is a word", "5 one", "", "ballsum: k is not an integer: 'one' (after n = 5)\n", 1},
      // n is read as formatted extraction reads it, up to the "e": the message says so.
      {"exponent", "1e3 1", "", "ballsum: k is not an integer: 'e3' (after n = 1)\n", 1},
      {"n beyond 64 bits", "9223372036854775808 1", "",
       "ballsum: n does not fit a signed 64-bit integer: '9223372036854775808'\n", 1},
      {"k beyond 64 bits", "1 -9223372036854775809", "",
       "ballsum: k does not fit a signed 64-bit integer: '-9223372036854775809' (after n = 1)\n",
       1},
      {"negative n", "-3 1", "", "ballsum: n must not be negative: -3\n", 1},
      {"k beyond the 32-bit square", "1 46340", "",
       "ballsum: k is out of range: 46340 (|k| may be at most 46339)\n", 1},
      {"line: closed form past k*k = m", "1 31623", "45745\n", "", 0},
      // Three and five coordinates (theta^2 and theta^4, by divisor sums), at the largest k
      // and shifted by m and 2m (theta(q^m) and its square times them): the values of
      // bench/ballsum_closed_forms, which counts the disc a column at a time and sums sigma.
      {"space, largest k", "3 46339", "103283081\n", "", 0},
      {"five coordinates, past k*k = m", "5 -31623", "589719555\n", "", 0},
      {"space shifted by m, past k*k = m", "1000000010 31623", "752268432\n", "", 0},
      {"five coordinates shifted by 2m, largest k", "2000000019 46339", "497151279\n", "", 0},
      // n - 1 = m: theta^(n-1) = theta(q^m) modulo m, so that no series is needed past
      // k*k = m (the value from that closed form, summed in Python).
      {"past k*k = m, n - 1 = m", "1000000008 31623", "73829\n", "", 0},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
  // "2 1" cut after its last digit could be "2 12".
  testing_support::check_table(PROGRAM_PATH,
                               testing_support::reading_rows("ballsum", "2 1", "4\n"));
  testing_support::check_table(PROGRAM_PATH, {testing_support::late_input_row(cases.front())});
  // Every closed form from four to twelve coordinates (theta^3 ... theta^11: the divisor sums
  // and the sieve), and shifted by m: against the series, run here in process.
  std::vector<e2e_case> series_rows;
  for (const std::int64_t n : {4LL, 6LL, 7LL, 8LL, 9LL, 10LL, 11LL, 12LL, 1'000'000'014LL,
                               1'000'000'019LL, 2'000'000'023LL}) {
    series_rows.push_back({"a closed form of theta^(n-1) against the series",
                           std::to_string(n) + " 2000",
                           std::to_string(ballsum::series_sum(n, 2000)) + "\n", "", 0});
  }
  testing_support::check_table(PROGRAM_PATH, series_rows);
  testing_support::check_table(PROGRAM_PATH, testing_support::io_failure_rows("ballsum", "2 1"));
}

// Large k need gigabytes; with 200 MB of address space they are refused up front, with what
// the input needs and what the limit leaves the series: 200 MB less the program itself (a
// static executable of a few MB) and the budget's reserve.
TEST(BallsumProgram, MemoryThatIsNotThereIsAnError) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  struct need {
    const char* input;
    std::string k;
    long least_mb;  // the coefficients alone
    long most_mb;   // with a few MB for a thread's accumulators
  };
  const need needs[] = {
      {"14 31622", "31622", 3815, 3900},  // 4 bytes a coefficient
      // 8 bytes a coefficient below 2m, 4 above it.
      {"14 -46339", "-46339", 15820, 15920},
  };
  for (const need& n : needs) {
    const auto run =
        run_program(PROGRAM_PATH, run_options{.input = n.input, .memory_limit_kb = 200 << 10});
    EXPECT_EQ(run.exit_status, 1) << n.input;
    EXPECT_EQ(run.out, "") << n.input;
    const std::string before = "ballsum: k = " + n.k + " needs ";
    const std::string middle = " MB of memory; this process may use ";
    ASSERT_EQ(run.err.substr(0, before.size()), before) << run.err;
    const std::size_t at = run.err.find(middle);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 4), " MB\n") << run.err;
    const long needed = std::stol(run.err.substr(before.size()));
    EXPECT_GE(needed, n.least_mb) << n.input;
    EXPECT_LE(needed, n.most_mb) << n.input;
    const long may_use = std::stol(run.err.substr(at + middle.size()));
    EXPECT_LT(may_use, 200) << n.input;
    EXPECT_GE(may_use, 190) << n.input;
  }
}

// The closed forms at the largest k take a few MB a thread (the sieve's segments) and no
// table: under a 300 MB address-space limit they answer as without one.
TEST(BallsumProgram, ClosedFormsTakeLittleMemory) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  for (const char* input : {"11 46339", "12 -46339"}) {
    const auto unlimited = run_program(PROGRAM_PATH, input);
    ASSERT_EQ(unlimited.exit_status, 0) << unlimited.err;
    const auto limited =
        run_program(PROGRAM_PATH, run_options{.input = input, .memory_limit_kb = 300 << 10});
    EXPECT_EQ(limited.exit_status, 0) << input << ": " << limited.err;
    EXPECT_EQ(limited.out, unlimited.out) << input;
    EXPECT_LT(limited.max_rss_kb, 64 << 10) << input;
  }
}

// Under every kind of memory limit, from too small to ample, ballsum is never ended by a
// signal: it refuses with its message until the limit holds what the input needs (k = 1000:
// about 5 MB for one thread, 1 MB more for a second; the steps are fine where the threads come
// in), and answers from there on.
TEST(BallsumProgram, MemoryLimitsAreKept) {
  using testing_support::limit_kind;
  using testing_support::limit_steps;
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const std::string input = "14 1000";
  const auto unlimited = run_program(PROGRAM_PATH, input);
  ASSERT_EQ(unlimited.exit_status, 0);
  const std::string answer = unlimited.out.substr(0, unlimited.out.size() - 1);
  testing_support::check_limit_ladder(PROGRAM_PATH, "k = 1000", input, answer, "memory",
                                      limit_kind::address_space,
                                      limit_steps(3'000, 24'000, 7'000, 18'000, 256));
  testing_support::check_limit_ladder(PROGRAM_PATH, "k = 1000", input, answer, "memory",
                                      limit_kind::data,
                                      limit_steps(512, 20'000, 5'000, 16'000, 256));
}

// Holds this test (and the programs it starts) to the first CPU it may run on, from `pin()`
// until `restore()` or its end.
class one_cpu {
 public:
  one_cpu() { read_ = ::sched_getaffinity(0, sizeof every_, &every_) == 0; }
  ~one_cpu() {
    if (pinned_) (void)restore();
  }
  one_cpu(const one_cpu&) = delete;
  one_cpu& operator=(const one_cpu&) = delete;

  bool pin() {
    if (!read_) return false;
    int first = 0;
    while (!CPU_ISSET(first, &every_))
      ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    return pinned_;
  }
  bool restore() {
    pinned_ = false;
    return ::sched_setaffinity(0, sizeof every_, &every_) == 0;
  }

 private:
  cpu_set_t every_;
  bool read_ = false;
  bool pinned_ = false;
};

// The threads a run takes follow the machine's load, and the series' pieces follow the threads
// (one thread's are the longest): a limit that a run on every CPU answers under is one that a
// run held to one CPU answers under too.
TEST(BallsumProgram, OneCpuAnswersWhereEveryCpuDid) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const std::string input = "14 1000";
  long least = 0;
  for (long kb = 7'000; kb <= 24'000 && least == 0; kb += 256) {
    if (run_program(PROGRAM_PATH, run_options{.input = input, .memory_limit_kb = kb}).exit_status ==
        0) {
      least = kb;
    }
  }
  ASSERT_NE(least, 0) << "k = 1000 answered under no limit up to 24000 KB";
  one_cpu cpu;
  ASSERT_TRUE(cpu.pin());
  const auto held =
      run_program(PROGRAM_PATH, run_options{.input = input, .memory_limit_kb = least});
  ASSERT_TRUE(cpu.restore());
  EXPECT_EQ(held.exit_status, 0) << "held to one CPU under " << least << " KB: " << held.err;
}

// The least address-space limit, to `step` KB, under which `input` answers held to the first
// CPU this test may run on (a larger limit never refuses what a smaller one answered: the
// ladders above); 0 where even `high` KB is refused.
long least_kb_on_one_cpu(const std::string& input, long low, long high, long step) {
  one_cpu cpu;
  if (!cpu.pin()) return 0;
  const auto answers = [&](long kb) {
    return run_program(PROGRAM_PATH, run_options{.input = input, .memory_limit_kb = kb})
               .exit_status == 0;
  };
  long least = answers(high) ? high : 0;
  while (least != 0 && high - low > step) {
    const long middle = low + (high - low) / 2;
    (answers(middle) ? high : low) = middle;
    least = high;
  }
  return least;
}

// Held to one CPU the series takes one thread, whose own pieces are the longest (with their
// targets' factors, 48 bytes a target): where they do not fit, it shortens them as far as any
// count of threads would. So from k = 1000 to k = 3000 the least memory grows by about the
// coefficients' 4 bytes a target (31 MB, each table rounded up to 2 MB), not by the 11 MB
// more that one thread's pieces of 2^18 targets would take at k = 3000 than its pieces of
// 2^15 do at k = 1000. The test pins itself, so that the machine's load cannot give the run
// more threads and shorter pieces of their own.
TEST(BallsumProgram, OneCpuShortensItsPiecesToFit) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const long at_1000 = least_kb_on_one_cpu("14 1000", 2'000, 60'000, 32);
  const long at_3000 = least_kb_on_one_cpu("14 3000", 2'000, 120'000, 32);
  ASSERT_NE(at_1000, 0) << "k = 1000 answered under no limit up to 60000 KB";
  ASSERT_NE(at_3000, 0) << "k = 3000 answered under no limit up to 120000 KB";
  const long coefficients_kb = 4 * (3'000L * 3'000 - 1'000L * 1'000) / 1'024;
  EXPECT_LE(at_3000 - at_1000, coefficients_kb + 4'096)
      << "held to one CPU, k = 1000 answered from " << at_1000 << " KB on and k = 3000 from "
      << at_3000 << " KB on";
}

TEST(BallsumProgram, MemoryCgroupLimitsAreKept) {
  const std::string input = "14 1000";
  const auto unlimited = run_program(PROGRAM_PATH, input);
  ASSERT_EQ(unlimited.exit_status, 0);
  testing_support::check_cgroup_ladder(
      PROGRAM_PATH, "k = 1000", input, unlimited.out.substr(0, unlimited.out.size() - 1), "memory",
      testing_support::limit_steps(1'024, 20'000, 5'000, 16'000, 256));
}

// In a fresh group for every run, the same limit decides the same way each time, whatever the
// kernel's charge batches hold, and a larger limit never refuses what a smaller answered:
// checked in 20 KB steps around where k = 1000 starts to answer, ten runs a step.
TEST(BallsumProgram, FreshCgroupsDecideAlike) {
  const auto unlimited = run_program(PROGRAM_PATH, "14 1000");
  ASSERT_EQ(unlimited.exit_status, 0);
  testing_support::check_fresh_cgroups_decide_alike(
      PROGRAM_PATH, "k = 1000", "14 1000", unlimited.out.substr(0, unlimited.out.size() - 1),
      "memory", 1'024, 64 << 10, 100, 20, 10);
}

// What the kernel reclaims for new pages does not count against a run: a group whose limit is
// half taken by names the kernel caches (stat() of 200000 names that are not there: 40 MB) still
// answers an input that needs most of the limit.
TEST(BallsumProgram, CgroupsKernelCachesDoNotCount) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  std::string why;
  const auto group = testing_support::memory_cgroup::make(why);
  if (!group) GTEST_SKIP() << why;
  // Removed at the end, which drops the names cached in it.
  const testing_support::scratch_folder folder("ballsum_names");
  group->set_limit(60 << 20);
  // A child of the test's in the group looks the names up; the kernel charges the group for
  // what it caches of them.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::ofstream(group->procs()) << ::getpid() << '\n';
    struct stat missing {};
    for (int i = 0; i < 200'000; ++i)
      (void)::stat((folder.path() + "/x" + std::to_string(i)).c_str(), &missing);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::uint64_t held = group->usage();
  if (held < (std::uint64_t{20} << 20)) {
    GTEST_SKIP() << "the kernel charged the group " << (held >> 10) << " KB for the names";
  }
  const auto unlimited = run_program(PROGRAM_PATH, "14 3000");  // needs about 44 MB
  const auto run = run_program(PROGRAM_PATH, {.input = "14 3000", .cgroup_procs = group->procs()});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, unlimited.out)
      << run.err << " (the group held " << (held >> 10) << " KB before it)";
}

// Without a /proc to read (a mount namespace with an empty one), address-space limits are
// kept as well, and as monotonically: refused with both figures until the limit holds what
// k = 1000 needs, answered from there on.
TEST(BallsumProgram, AddressSpaceLimitsAreKeptWithoutProc) {
  if (const auto why = testing_support::limits_not_observable()) GTEST_SKIP() << *why;
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no mount namespace of the test's own";
  const auto unlimited = run_program(PROGRAM_PATH, "14 1000");
  long answered_at = 0;
  for (long kb = 6'000; kb <= 20'000; kb += kb < 9'000 ? 100 : 1'000) {
    const auto run = run_program("/usr/bin/unshare",
                                 {.input = "14 1000",
                                  .args = {"-m", "/bin/sh", "-c",
                                           "mount -t tmpfs none /proc && ulimit -v " +
                                               std::to_string(kb) + " && exec " + PROGRAM_PATH}});
    const std::string where = "under " + std::to_string(kb) + " KB without /proc";
    ASSERT_EQ(run.signal, 0) << where;
    if (run.exit_status == 0) {
      EXPECT_EQ(run.out, unlimited.out) << where;
      if (answered_at == 0) answered_at = kb;
      continue;
    }
    EXPECT_EQ(answered_at, 0) << where << ": refused, though " << answered_at << " KB answered";
    EXPECT_NE(run.err.find(" MB of memory; this process may use "), std::string::npos)
        << where << ": " << run.err;
  }
  EXPECT_NE(answered_at, 0);
}

// What a terminal shows of the bytes written to it, for the progress line's writes: "\r" to the
// row's start, CSI n A up and CSI n B down n rows, CSI K clear to the end of the row, CSI J to
// the end of the screen, line feeds, text; the rows longer than `columns` wrap. Enough of a
// terminal to see what a run leaves on screen.
std::vector<std::string> screen_of(const std::string& bytes, std::size_t columns) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      std::size_t count = 0;
      for (; j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9'; ++j)
        count = count * 10 + static_cast<std::size_t>(bytes[j] - '0');
      if (j < bytes.size() && bytes[j] == 'A')
        row -= std::min(row, std::max<std::size_t>(count, 1));
      if (j < bytes.size() && bytes[j] == 'B') row += std::max<std::size_t>(count, 1);
      if (j < bytes.size() && bytes[j] == 'K' && row < rows.size()) {
        rows[row].resize(std::min(rows[row].size(), column));
      }
      if (j < bytes.size() && bytes[j] == 'J') {
        if (row < rows.size()) rows[row].resize(std::min(rows[row].size(), column));
        rows.resize(std::min(rows.size(), row + 1));
      }
      i = j;
      continue;
    } else {
      if (column == columns) {  // wraps
        ++row;
        column = 0;
      }
      if (rows.size() <= row) rows.resize(row + 1);
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
    if (rows.size() <= row) rows.resize(row + 1);
  }
  while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos)
    rows.pop_back();
  return rows;
}

// A long run (k = 2000: over half a second of work on one CPU) shows its progress on a
// terminal, and rubs it out before the answer, which is the same as on a pipe: the terminal
// shows the answer alone; on a pipe, standard error stays empty. In a narrow terminal the line
// is cut short of the last column, so that nothing of it wraps.
TEST(BallsumProgram, ProgressOnATerminalOnly) {
  if (!testing_support::terminals_available()) GTEST_SKIP() << "no pseudo-terminal here";
  const auto piped = run_program(PROGRAM_PATH, "14 2000");
  ASSERT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.err, "");
  ASSERT_FALSE(piped.out.empty());
  const std::string answer = piped.out.substr(0, piped.out.size() - 1);
  for (const unsigned short width :
       {static_cast<unsigned short>(80), static_cast<unsigned short>(40)}) {
    const auto shown = testing_support::run_in_terminal(PROGRAM_PATH, "14 2000\n", width);
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_NE(shown.out.find("% done, "), std::string::npos) << shown.out;
    EXPECT_EQ(screen_of(shown.out, width), std::vector<std::string>{answer}) << shown.out;
    // Rows erased, never the screen below the cursor: at the top-left corner some terminals
    // take that for a clear of the screen and keep a copy of the line in their scrollback.
    EXPECT_EQ(shown.out.find("\033[J"), std::string::npos) << shown.out;
    // Every line drawn fits the row: what each "\r" starts is at most width - 1 columns.
    for (std::size_t at = shown.out.find('\r'); at != std::string::npos;
         at = shown.out.find('\r', at + 1)) {
      const std::string line = shown.out.substr(at, shown.out.find_first_of("\r\n", at + 1) - at);
      const std::size_t cleared = line.rfind('K');
      const std::string drawn = line.substr(cleared == std::string::npos ? 1 : cleared + 1);
      EXPECT_LT(drawn.size(), width) << line;
    }
  }
}

// The program as a shell command line starts it: through the emulator, if there is one.
std::string program_command() {
  std::string command;
  for (const std::string& word : testing_support::emulator())
    command += word + " ";
  return command + PROGRAM_PATH;
}

// A series that draws its progress line for a few seconds and more, and ends within the next
// tests' bounds (two minutes) with any count of threads: a machine as busy as a parallel test
// run gives it one, and k = 4000 on one thread under qemu takes some three minutes.
std::string long_series() {
  return testing_support::emulator().empty() ? "14 4000" : "14 2500";
}

// The terminal emulator the next tests drive (tmux, on a socket of their own), or why not.
std::optional<std::string> tmux_missing() {
  if (!testing_support::terminals_available()) return "no pseudo-terminal here";
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) return "tmux is not installed";
  return std::nullopt;
}

// A tmux session of the test's own, running an interactive shell in a window of the given
// size, to type into and look at.
class tmux_session {
 public:
  // A server of its own for each session: one that is still shutting down after its
  // kill-server takes a new session on the same socket down with it.
  tmux_session(int columns, int rows)
      : socket_("ballsum-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made_)) {
    started_ = tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " 'env -i PATH=/usr/bin:/bin PS1=$ sh -i'") == 0;
    tmux("set-option -g status off");
  }
  ~tmux_session() { tmux("kill-server"); }
  tmux_session(const tmux_session&) = delete;
  tmux_session& operator=(const tmux_session&) = delete;

  bool started() const { return started_; }
  int tmux(const std::string& arguments) const {
    return std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  // Types `line` and Enter into the shell.
  void type(const std::string& line) const {
    std::string quoted = "'";
    for (const char c : line)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    tmux("send-keys -t t -l " + quoted + "' \\; send-keys -t t Enter");
  }
  std::string screen() const { return capture(""); }
  std::string capture(const std::string& range) const {
    const std::string command = "tmux -L " + socket_ + " capture-pane -p -J " + range + " -t t";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, got);
      ::pclose(pipe);
    }
    return text;
  }
  // The screen and the scrollback above it.
  std::string history() const { return capture("-S -"); }
  // Waits up to `seconds` for the screen to hold `text`.
  bool wait_for(const std::string& text, double seconds) const {
    for (int i = 0; i < seconds * 50; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      ::usleep(20'000);
    }
    return false;
  }

 private:
  static inline int made_ = 0;
  std::string socket_;
  bool started_ = false;
};

// Narrowed while it runs (80 to 20 columns: the terminal wraps the line drawn last), the
// progress line leaves nothing of itself above the answer.
TEST(BallsumProgram, ProgressLeavesNothingWhenTheTerminalNarrows) {
  if (const auto why = tmux_missing()) GTEST_SKIP() << *why;
  const auto piped = run_program(PROGRAM_PATH, long_series());
  ASSERT_EQ(piped.exit_status, 0);
  const tmux_session session(80, 24);
  ASSERT_TRUE(session.started());
  session.type("echo '" + long_series() + "' | " + program_command() + "; echo ended");
  ASSERT_TRUE(session.wait_for("% done", 30)) << session.screen();
  session.tmux("resize-window -t t -x 20");
  ASSERT_TRUE(session.wait_for("\nended", 120)) << session.screen();
  const std::string screen = session.screen();
  EXPECT_EQ(screen.find("done"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("so far"), std::string::npos) << screen;
  EXPECT_NE(screen.find(piped.out), std::string::npos) << screen;
}

// On the top row of a cleared screen, where some terminals take an erase-below for a clear of
// the screen and keep what it cleared (newer tmux; Debian 12's 3.3a keeps nothing
// either way, and ProgressOnATerminalOnly checks the bytes themselves), the line's redraws
// leave no copy of it in tmux's scrollback.
TEST(BallsumProgram, ProgressLeavesNoCopiesInTheScrollback) {
  if (const auto why = tmux_missing()) GTEST_SKIP() << *why;
  const tmux_session session(80, 24);
  ASSERT_TRUE(session.started());
  session.type("clear; echo '" + long_series() + "' | " + program_command() + "; echo ended");
  ASSERT_TRUE(session.wait_for("% done", 30)) << session.screen();
  ASSERT_TRUE(session.wait_for("\nended", 120)) << session.screen();
  const std::string history = session.history();
  EXPECT_EQ(history.find("% done"), std::string::npos) << history;
}

// Run in the background of an interactive shell, with `stty tostop` (a background job that
// writes to the terminal is stopped), the run draws nothing and ends; without tostop it draws
// nothing over the prompt either.
TEST(BallsumProgram, ProgressDrawsNothingInTheBackground) {
  if (const auto why = tmux_missing()) GTEST_SKIP() << *why;
  for (const std::string mode : {"tostop", "-tostop"}) {
    const tmux_session session(80, 24);
    ASSERT_TRUE(session.started()) << mode;
    session.type("stty " + mode + "; echo '14 3000' | " + program_command() +
                 " >/dev/null & wait $!; echo status-$?");
    ASSERT_TRUE(session.wait_for("\nstatus-", 120)) << mode << ": " << session.screen();
    const std::string screen = session.screen();
    EXPECT_NE(screen.find("\nstatus-0"), std::string::npos) << mode << ": " << screen;
    EXPECT_EQ(screen.find("% done"), std::string::npos) << mode << ": " << screen;
  }
}

// --checkpoint DIR: its errors, up front and with nothing on standard output; a run without a
// series (a closed form) answers and leaves no folder behind; a series answers, and the same
// command answers again from the record alone.
TEST(BallsumProgram, CheckpointOption) {
  const testing_support::scratch_folder scratch("ballsum_e2e");
  const std::string folder = scratch / "state";
  const std::string file = scratch / "a file";
  std::ofstream(file) << "x";
  const auto series = run_program(PROGRAM_PATH, "14 300");
  const auto closed_form = run_program(PROGRAM_PATH, "3 300");
  const auto no_series =
      run_program(PROGRAM_PATH, {.input = "3 300", .args = {"--checkpoint", folder}});
  EXPECT_EQ(no_series.out, closed_form.out);
  EXPECT_EQ(no_series.err, "");
  EXPECT_FALSE(std::filesystem::exists(folder)) << "a run without a series made its folder";
  const std::vector<e2e_case> cases = {
      {.name = "no folder",
       .input = "14 300",
       .err = "ballsum: option '--checkpoint' needs a folder (see ballsum --help)\n",
       .status = 1,
       .args = {"--checkpoint"}},
      {.name = "an empty folder name",
       .input = "14 300",
       .err = "ballsum: option '--checkpoint' needs a folder (see ballsum --help)\n",
       .status = 1,
       .args = {"--checkpoint="}},
      {.name = "a file for the folder",
       .input = "14 300",
       .err = "ballsum: the checkpoint folder '" + file + "' is not a folder\n",
       .status = 1,
       .args = {"--checkpoint", file}},
      {.name = "a folder that cannot be made",
       .input = "14 300",
       .err = "ballsum: cannot make the checkpoint folder '" + file + "/below': Not a directory\n",
       .status = 1,
       .args = {"--checkpoint=" + file + "/below"}},
      {.name = "a series", .input = "14 300", .out = series.out, .args = {"--checkpoint", folder}},
      {.name = "the same again, from the record",
       .input = "14 300",
       .out = series.out,
       .args = {"--checkpoint=" + folder}},
      {.name = "another input for the folder",
       .input = "14 301",
       .err = "ballsum: the checkpoint folder '" + folder +
              "' holds the checkpoint of n = 14, k = 300 (modulo 1000000007) that ballsum " +
              build_info::version +
              " wrote: run that to go on with it, or give this input a "
              "folder of its own\n",
       .status = 1,
       .args = {"--checkpoint", folder}},
  };
  testing_support::check_table(PROGRAM_PATH, cases);
}

// SIGINT, SIGTERM or SIGHUP while a series runs with a checkpoint: the state saved, one line
// that says how to go on, and the status of the signal; run again, the same answer as one
// run in one go.
TEST(BallsumProgram, CheckpointStoppedBySignalsGoesOn) {
  if (!testing_support::emulator().empty()) GTEST_SKIP() << "signals go to the emulator";
  const auto whole = run_program(PROGRAM_PATH, "14 4000");
  ASSERT_EQ(whole.exit_status, 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const testing_support::scratch_folder scratch("ballsum_e2e");
    const std::string folder = scratch / "state";
    // Started, and signalled once its checkpoint is made (the series is then under way).
    const std::string script = scratch / "run";
    std::ofstream(script) << "echo '14 4000' | " << PROGRAM_PATH << " --checkpoint " << folder
                          << " 2>" << scratch / "err"
                          << " &\n"
                          << "while [ ! -e " << folder << "/ballsum-state ]; do sleep 0.01; done\n"
                          << "sleep 0.3\nkill -" << signal << " $!\nwait $!\necho $? >"
                          << scratch / "status"
                          << "\n";
    ASSERT_EQ(std::system(("sh " + script).c_str()), 0);
    const std::string err = scratch.read("err");
    EXPECT_EQ(scratch.read("status"), std::to_string(128 + signal) + "\n") << err;
    EXPECT_EQ(err, "ballsum: stopped; run it again with the same input and --checkpoint '" +
                       folder + "' to go on\n");
    const auto resumed =
        run_program(PROGRAM_PATH, {.input = "14 4000", .args = {"--checkpoint", folder}});
    EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(resumed.err, "");
  }
}

// Two runs on one folder: the second, started while the first is under way, is refused at
// once with the reason and nothing on standard output; the first's checkpoint answers as a
// run without one does.
TEST(BallsumProgram, CheckpointFolderInUse) {
  const auto whole = run_program(PROGRAM_PATH, "14 4000");
  ASSERT_EQ(whole.exit_status, 0);
  const testing_support::scratch_folder scratch("ballsum_e2e");
  const std::string folder = scratch / "state";
  const std::string script = scratch / "run";
  // The first run is signalled to stop once the second has been refused, so that it cannot
  // have ended before the second starts however fast the machine; it then answers when run
  // again.
  std::ofstream(script) << "echo '14 4000' | " << program_command() << " --checkpoint " << folder
                        << " >/dev/null 2>&1 &\n"
                        << "while [ ! -e " << folder << "/ballsum-state ]; do sleep 0.01; done\n"
                        << "echo '14 4000' | " << program_command() << " --checkpoint " << folder
                        << " >" << scratch / "second.out"
                        << " 2>" << scratch / "second.err"
                        << "\necho $? >" << scratch / "second.status"
                        << "\n"
                        << "kill -TERM $!\nwait $!\necho $? >" << scratch / "first.status"
                        << "\n";
  ASSERT_EQ(std::system(("sh " + script).c_str()), 0);
  EXPECT_EQ(scratch.read("second.status"), "1\n");
  EXPECT_EQ(scratch.read("second.out"), "");
  EXPECT_EQ(scratch.read("second.err"),
            "ballsum: the checkpoint folder '" + folder +
                "' is in use by another run: wait for that one to end, or "
                "give this one a folder of its own\n");
  const std::string first_status = scratch.read("first.status");
  EXPECT_TRUE(first_status == "0\n" || first_status == std::to_string(128 + SIGTERM) + "\n")
      << first_status;
  const auto again =
      run_program(PROGRAM_PATH, {.input = "14 4000", .args = {"--checkpoint", folder}});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, whole.out);
}

TEST(BallsumProgram, CommandLine) {
  testing_support::check_options(PROGRAM_PATH, "ballsum",
                                 "ballsum: unexpected argument '2' (the input is read from "
                                 "standard input; see ballsum --help)\n");
}

}  // namespace
