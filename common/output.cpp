#include "common/output.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace common {
namespace {

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollfd ready{fd, POLLOUT, 0};  // non-blocking and full for now: wait for room
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

int finish(std::string_view program, std::string_view answer) {
  std::string line(answer);
  line += '\n';
  return write_text(program, line, "the answer");
}

int write_text(std::string_view program, std::string_view text, std::string_view what) {
  if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
    return fail(program, "cannot write " + std::string(what) + ": " + std::strerror(error));
  }
  return 0;
}

int fail(std::string_view program, std::string_view message) {
  // One write for the line where the descriptor takes it whole (a pipe takes up to 4 KiB
  // at once, so that lines of processes that share it do not mix), and the rest as it comes.
  std::array<std::string_view, 4> parts = {program, ": ", message, "\n"};
  std::array<iovec, 4> vectors;
  for (std::size_t i = 0; i < parts.size(); ++i)
    vectors[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  const ssize_t written = ::writev(STDERR_FILENO, vectors.data(), static_cast<int>(vectors.size()));
  // Nothing useful is left to do when standard error itself cannot be written.
  auto done = static_cast<std::size_t>(std::max<ssize_t>(written, 0));
  for (std::string_view part : parts) {
    const std::size_t skip = std::min(done, part.size());
    done -= skip;
    part.remove_prefix(skip);
    if (!part.empty() && write_all(STDERR_FILENO, part) != 0) break;
  }
  return 1;
}

std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\'' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    }
  }
  out += '\'';
  return out;
}

}  // namespace common
