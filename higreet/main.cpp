// higreet: writes the fixed line "HI". Reads nothing.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "version.hpp"

namespace {

constexpr std::string_view usage =
    "Usage: higreet [--help] [--version]\n"
    "\n"
    "Writes the line HI to standard output. Reads nothing: standard input is left as it\n"
    "is.\n"
    "\n"
    "Example:\n"
    "  $ higreet\n"
    "  HI\n"
    "\n"
    "Exit status: 0 once the line is written; 1 with one line on standard error when it\n"
    "cannot be written or an argument is not one of the above.\n";

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure. A copy of
// common/output.cpp's on purpose: higreet shares no code with the other programs.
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

// `text` between single quotes, with bytes outside printable ASCII (and the quote and the
// backslash) written as \xNN, so that the message stays one readable line.
// A copy of common/output.cpp's on purpose, as write_all is.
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
  return out + "'";
}

int fail(const std::string& message) {
  (void)write_all(STDERR_FILENO, "higreet: " + message + "\n");
  return 1;
}

// Writes `text`; 0, or 1 with a message naming `what` when it cannot be written.
int write_out(std::string_view text, const char* what) {
  if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
    return fail(std::string("cannot write ") + what + ": " + std::strerror(error));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--help") return write_out(usage, "the help text");
    if (options && arg == "--version") {
      return write_out("higreet " + std::string(build_info::version) + "\n", "the version");
    }
    if (options && arg == "--") {
      options = false;
      continue;
    }
    return fail("unexpected argument " + quoted(arg) + " (see higreet --help)");
  }
  return write_out("HI\n", "the greeting");
}
