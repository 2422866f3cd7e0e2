#include "common/testing/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

[[noreturn]] void die(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
}

// Writes all of `bytes` to `fd`.
void write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) die("write");
    done += static_cast<std::size_t>(n);
  }
}

// A file holding `input`, already unlinked; its descriptor is returned.
int input_file(const std::string& input) {
  char name[] = "/tmp/run_program_XXXXXX";
  const int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) die("mkstemp");
  ::unlink(name);
  write_all(fd, input);
  if (::lseek(fd, 0, SEEK_SET) != 0) die("lseek");
  return fd;
}

// One end of a socket pair that holds `input` for reading, and whose other end is already
// closed with a byte it never read: past the input, a read fails with ECONNRESET.
int reset_socket(const std::string& input) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) die("socketpair");
  write_all(ends[1], "x");
  write_all(ends[0], input);
  ::close(ends[0]);
  return ends[1];
}

// The words of `text` that blanks (or semicolons, CMake's list separator) separate.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == ';') {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// The command line that starts the program at `path` with `args`.
std::vector<std::string> command_line(const std::string& path,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> command = emulator();
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The argument vector of `command`, pointing into it.
std::vector<char*> argument_vector(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Replaces this (forked) process with the command of `argv`, in an empty environment.
[[noreturn]] void exec(const std::vector<char*>& argv) {
  char* envp[] = {nullptr};
  ::execvpe(argv[0], argv.data(), envp);  // an emulator named without its path is looked for
  ::_exit(127);
}

}  // namespace

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> command = [] {
    if (const char* chosen = std::getenv("TEST_PROGRAM_EMULATOR"); chosen != nullptr) {
      return words(chosen);
    }
#if defined(PROGRAM_EMULATOR)
    return words(PROGRAM_EMULATOR);
#else
    return std::vector<std::string>{};
#endif
  }();
  return command;
}

run_output run_program(const std::string& path, const std::string& input) {
  return run_program(path, run_options{input});
}

namespace {

// The descriptors a run sets up for the program's standard streams; -1 where unused.
struct streams {
  int in[2] = {-1, -1};  // the pipe to its standard input
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int file = -1;  // what becomes its descriptor 0 other than a pipe
  int full = -1;  // /dev/full, for its standard output
};

streams open_streams(const run_options& options) {
  streams s;
  switch (options.in) {
    case stdin_kind::pipe:
      make_pipe(s.in);
      break;
    case stdin_kind::late:
      make_pipe(s.in);
      ::fcntl(s.in[0], F_SETFL, O_NONBLOCK);  // the program's end, as some runtimes hand it
      break;
    case stdin_kind::file:
      s.file = input_file(options.input);
      break;
    case stdin_kind::directory:
      s.file = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (s.file < 0) die("open /");
      break;
    case stdin_kind::reset:
      s.file = reset_socket(options.input);
      break;
    case stdin_kind::closed:
      break;
  }
  make_pipe(s.out);
  make_pipe(s.err);
  if (options.out == stdout_kind::full_disk) {
    s.full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (s.full < 0) die("open /dev/full");
  }
  return s;
}

// In the forked child: its standard streams, resource limits and cgroup as `options` say,
// then the program.
[[noreturn]] void become_program(const run_options& options, const streams& s,
                                 const std::vector<std::string>& command) {
  // Made first: once in its cgroup, the child allocates nothing before the program starts (a
  // tight limit would be charged for the pages the child of a large test writes to).
  const std::vector<char*> argv = argument_vector(command);
  ::signal(SIGPIPE, SIG_DFL);
  switch (options.in) {
    case stdin_kind::pipe:
    case stdin_kind::late:
      ::dup2(s.in[0], 0);
      break;
    case stdin_kind::file:
    case stdin_kind::directory:
    case stdin_kind::reset:
      ::dup2(s.file, 0);
      break;
    case stdin_kind::closed:
      ::close(0);
      break;
  }
  switch (options.out) {
    case stdout_kind::pipe:
      ::dup2(s.out[1], 1);
      break;
    case stdout_kind::full_disk:
      ::dup2(s.full, 1);
      break;
    case stdout_kind::closed:
      ::close(1);
      break;
  }
  ::dup2(s.err[1], 2);
  for (const auto& [resource, kb] : {std::pair{RLIMIT_AS, options.memory_limit_kb},
                                     std::pair{RLIMIT_DATA, options.data_limit_kb}}) {
    if (kb > 0) {
      const auto bytes = static_cast<rlim_t>(kb) << 10;
      const rlimit limit{bytes, bytes};
      ::setrlimit(resource, &limit);
    }
  }
  if (!options.cgroup_procs.empty()) {
    // Pages the test touched before are charged where they were; the program's own from
    // here on, as exec starts it afresh.
    const int procs = ::open(options.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
    char own_pid[24];
    const int length = std::snprintf(own_pid, sizeof own_pid, "%d\n", static_cast<int>(::getpid()));
    if (procs < 0 || ::write(procs, own_pid, static_cast<std::size_t>(length)) != length) {
      std::perror("cgroup.procs");
      ::_exit(126);
    }
    ::close(procs);
  }
  exec(argv);
}

// In the parent: feeds the input (without ever blocking on it: a program may stop reading
// early) while it collects standard output and error, until the program closes both.
void exchange(const run_options& options, streams& s, run_output& result) {
  std::size_t written = 0;
  int in_fd = s.in[1];
  if (in_fd >= 0 && options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (options.in == stdin_kind::late) ::usleep(200'000);  // the program finds no data yet
  int out_fd = s.out[0];
  int err_fd = s.err[0];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n =
          ::write(in_fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) written = options.input.size();  // the reader is gone
      if (written == options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      std::string& sink = i == 0 ? result.out : result.err;
      if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fd);
          fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
}

// Waits for the program to end, and says how it did; with WNOHANG in `options`, returns
// false at once if it has not ended yet.
bool reap(pid_t pid, run_output& result, int options = 0) {
  int status = 0;
  rusage usage{};
  pid_t ended = 0;
  while ((ended = ::wait4(pid, &status, options, &usage)) < 0) {
    if (errno != EINTR) die("wait4");
  }
  if (ended == 0) return false;
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return true;
}

}  // namespace

run_output run_program(const std::string& path, const run_options& options) {
  // A program that leaves input unread closes its end of the pipe; that must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  streams s = open_streams(options);
  const std::vector<std::string> command = command_line(path, options.args);
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) become_program(options, s, command);

  for (const int end : {s.in[0], s.out[1], s.err[1], s.full})
    if (end >= 0) ::close(end);
  run_output result;
  exchange(options, s, result);
  reap(pid, result);
  if (s.file >= 0) {
    if (options.in == stdin_kind::file) result.stdin_offset = ::lseek(s.file, 0, SEEK_CUR);
    ::close(s.file);
  }
  return result;
}

bool terminals_available() {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) return false;
  ::close(terminal);
  return true;
}

run_output run_in_terminal(const std::string& path, const std::string& input,
                           unsigned short columns) {
  const std::vector<std::string> command = command_line(path, {});
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  int program_side = -1;
  if (::openpty(&terminal, &program_side, nullptr, &raw, &size) != 0) die("openpty");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(terminal);
    if (::login_tty(program_side) != 0) ::_exit(127);
    exec(argument_vector(command));
  }
  // The program's side stays open here too, so that its end is never a hang-up of the
  // terminal: on one, the kernel may drop what the program wrote last before it is read.
  // Once the program has ended, a mark written on its side comes after all it wrote.
  run_output result;
  write_all(terminal, input);
  const std::string mark = "\x1f(the program has ended)\x1f";
  bool ended = false;
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 50) < 0 && errno != EINTR) die("poll");
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n < 0 && errno != EINTR) die("read");
      if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (ended) {
      if (result.out.ends_with(mark)) break;
    } else if (reap(pid, result, WNOHANG)) {
      ended = true;
      write_all(program_side, mark);
    }
  }
  result.out.resize(result.out.size() - mark.size());
  ::close(program_side);
  ::close(terminal);
  return result;
}

}  // namespace testing_support
