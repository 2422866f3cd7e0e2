// measure: runs a command several times with standard input from a file, and prints the
// median, fastest and slowest wall time, the peak memory and the median CPU time (user +
// system). With --vs, a second command runs in turn with the first, A B A B ..., and the
// ratios of their CPU and wall times are taken pair by pair: a machine whose speed drifts
// moves both runs of a pair alike. The first run of each command (a warm-up, not counted,
// unless it is the only run and no --vs command runs beside it) has its standard output kept:
// when the two answers differ, or differ from the answer of a --check command, measure says
// so and exits with status 1, since a wrong fast path could otherwise post a good time.
//
//   measure RUNS INPUT_FILE COMMAND [ARG ...] [--vs OTHER [ARG ...]] [--check CHECK [ARG ...]]
//
// INPUT_FILE may be /dev/null. Prints "median_s min_s max_s peak_kb exit_status cpu_s", then
// with --vs " other_cpu_s cpu_ratio wall_ratio" (medians).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct run_result {
  double seconds = 0;
  double cpu = 0;
  long peak_kb = 0;
  int status = 0;
  std::string out;  // when kept
};

// Runs `command` on `input`; its standard output is kept when `keep`, else thrown away.
run_result run(const char* input, char** command, bool keep) {
  char name[] = "/tmp/measure_XXXXXX";
  const int out = keep ? ::mkstemp(name) : ::open("/dev/null", O_WRONLY);
  if (out < 0) {
    std::perror("measure: output file");
    std::exit(1);
  }
  if (keep) ::unlink(name);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("measure: fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int in = ::open(input, O_RDONLY);
    if (in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::execv(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto to_seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run_result result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu = to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
  result.peak_kb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (keep) {
    ::lseek(out, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(out, buffer, sizeof buffer)) > 0;)
      result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Splits argv at `marker`: returns the arguments after it (nullptr-terminated in place), or
// nullptr when it is not there.
char** split_at(int argc, char** argv, const char* marker) {
  for (int i = 3; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], marker) == 0) {
      argv[i] = nullptr;  // ends the arguments before it
      return argv + i + 1;
    }
  }
  return nullptr;
}

void require_same(const std::string& a, const std::string& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "measure: the answers differ from %s: '%s' and '%s'\n", what, a.c_str(),
               b.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: measure RUNS INPUT_FILE COMMAND [ARG ...] [--vs OTHER [ARG ...]] "
                 "[--check CHECK [ARG ...]]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const char* const input = argv[2];
  char** const command = argv + 3;
  char** const check = split_at(argc, argv, "--check");
  char** const other = split_at(argc, argv, "--vs");
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::vector<double> other_cpu;
  std::vector<double> cpu_ratios;
  std::vector<double> wall_ratios;
  long peak_kb = 0;
  int last_status = 0;
  // One run of each first, not counted: it brings the input into the page cache, and its
  // answers are compared. A single run with nothing to run beside it is counted as it is, and
  // its own answer checked: a warm-up would double a long row (ballsum's largest k takes many
  // minutes) for nothing.
  const bool single = runs == 1 && other == nullptr;
  if (check != nullptr && !single) {
    const run_result a = run(input, command, true);
    require_same(a.out, run(input, check, true).out, check[0]);
  }
  for (int i = single ? 0 : -1; i < runs; ++i) {
    const bool keep = i < 0 || (single && check != nullptr);
    const run_result a = run(input, command, keep);
    const run_result b = other != nullptr ? run(input, other, keep) : run_result{};
    if (i < 0) {
      if (other != nullptr) require_same(a.out, b.out, other[0]);
      continue;
    }
    if (single && check != nullptr) require_same(a.out, run(input, check, true).out, check[0]);
    seconds.push_back(a.seconds);
    cpu.push_back(a.cpu);
    peak_kb = std::max(peak_kb, a.peak_kb);
    last_status = a.status;
    if (other != nullptr) {
      other_cpu.push_back(b.cpu);
      cpu_ratios.push_back(a.cpu / std::max(b.cpu, 1e-6));
      wall_ratios.push_back(a.seconds / std::max(b.seconds, 1e-6));
    }
  }
  std::printf("%.3f %.3f %.3f %ld %d %.3f", median(seconds),
              *std::min_element(seconds.begin(), seconds.end()),
              *std::max_element(seconds.begin(), seconds.end()), peak_kb, last_status, median(cpu));
  if (other != nullptr) {
    std::printf(" %.3f %.3f %.3f", median(other_cpu), median(cpu_ratios), median(wall_ratios));
  }
  std::printf("\n");
  return 0;
}
