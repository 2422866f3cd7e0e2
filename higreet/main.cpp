// higreet: writes the fixed line "HI". Reads nothing.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure. (higreet carries none
// of the other programs' shared code, so it has this loop of its own.)
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

int main() {
  if (const int error = write_all(STDOUT_FILENO, "HI\n"); error != 0) {
    const std::string message =
        std::string("higreet: cannot write the greeting: ") + std::strerror(error) + "\n";
    (void)write_all(STDERR_FILENO, message);
    return 1;
  }
  return 0;
}
