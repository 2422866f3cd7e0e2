// measure: runs a command several times with standard input from a file and standard output
// thrown away, and prints the median, fastest and slowest wall time, the peak memory and the
// median CPU time (user + system). With --vs, a second command (the plain version) runs in
// turn with the first, A B A B ..., and the ratio of their CPU times is taken pair by pair:
// a machine whose speed drifts moves both runs of a pair alike.
//
//   measure RUNS INPUT_FILE COMMAND [ARG ...] [--vs PLAIN [ARG ...]]
//
// INPUT_FILE may be /dev/null. Prints "median_s min_s max_s peak_kb exit_status cpu_s", then
// with --vs " plain_cpu_s ratio" (the medians of the plain version's CPU time and of the
// pairs' ratios).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct run_result {
  double seconds = 0;
  double cpu = 0;
  long peak_kb = 0;
  int status = 0;
};

run_result run(const char* input, char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("measure: fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int in = ::open(input, O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) ::_exit(126);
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
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: measure RUNS INPUT_FILE COMMAND [ARG ...] [--vs PLAIN [ARG ...]]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const char* const input = argv[2];
  char** const command = argv + 3;
  char** plain = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0) {
      argv[i] = nullptr;  // ends the first command's arguments
      plain = argv + i + 1;
      break;
    }
  }
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::vector<double> plain_cpu;
  std::vector<double> ratios;
  long peak_kb = 0;
  int last_status = 0;
  // One run of each first, not counted: it brings the input into the page cache.
  for (int i = -1; i < runs; ++i) {
    const run_result a = run(input, command);
    const run_result b = plain != nullptr ? run(input, plain) : run_result{};
    if (i < 0) continue;
    seconds.push_back(a.seconds);
    cpu.push_back(a.cpu);
    peak_kb = std::max(peak_kb, a.peak_kb);
    last_status = a.status;
    if (plain != nullptr) {
      plain_cpu.push_back(b.cpu);
      ratios.push_back(a.cpu / std::max(b.cpu, 1e-6));
    }
  }
  std::printf("%.3f %.3f %.3f %ld %d %.3f", median(seconds),
              *std::min_element(seconds.begin(), seconds.end()),
              *std::max_element(seconds.begin(), seconds.end()), peak_kb, last_status, median(cpu));
  if (plain != nullptr) std::printf(" %.3f %.3f", median(plain_cpu), median(ratios));
  std::printf("\n");
  return 0;
}
