#include "common/output.hpp"

#include <poll.h>
#include <unistd.h>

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
  std::string line(program);
  line += ": ";
  line += message;
  line += '\n';
  // Nothing useful is left to do when standard error itself cannot be written.
  (void)write_all(STDERR_FILENO, line);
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
