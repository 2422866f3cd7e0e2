// measure: runs a command several times with standard input from a file and standard output
// thrown away, and prints the median, fastest and slowest wall time, the peak memory and the
// median CPU time (user + system).
//
//   measure RUNS INPUT_FILE COMMAND [ARG ...]
//
// INPUT_FILE may be /dev/null. Prints "median_s min_s max_s peak_kb exit_status cpu_s".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RUNS INPUT_FILE COMMAND [ARG ...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> seconds;
  std::vector<double> cpu;
  long peak_kb = 0;
  int last_status = 0;
  // One run first, not counted: it brings the input into the page cache.
  for (int run = -1; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("measure: fork");
      return 1;
    }
    if (pid == 0) {
      const int in = ::open(argv[2], O_RDONLY);
      const int out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::execv(argv[3], argv + 3);
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (run < 0) continue;
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
    const auto to_seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    cpu.push_back(to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime));
    last_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("%.3f %.3f %.3f %ld %d %.3f\n", seconds[seconds.size() / 2], seconds.front(),
              seconds.back(), peak_kb, last_status, cpu[cpu.size() / 2]);
  return 0;
}
