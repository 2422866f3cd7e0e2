#include "ballsum/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace ballsum {
namespace {

// Columns of the terminal at `fd` now (it may have been resized since the last line).
std::size_t columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

progress_line::progress_line(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void progress_line::update(double done) {
  if (!terminal_) return;
  const clock::time_point now = clock::now();
  // The first report is shown at once, the others at most four times a second.
  if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  char text[128];
  int length = 0;
  if (done > 0.001) {
    length =
        std::snprintf(text, sizeof text, "ballsum: %3.0f%% done, %.1f s so far, about %.1f s left",
                      100 * done, elapsed, elapsed * (1 - done) / done);
  } else {
    length = std::snprintf(text, sizeof text, "ballsum: %3.0f%% done, %.1f s so far", 100 * done,
                           elapsed);
  }
  if (length <= 0) return;
  // Short of the last column, so that the line never wraps: "\r" only goes back to the start
  // of the row the cursor is on.
  const std::size_t room = columns(fd_) - 1;
  const std::size_t width = std::min(static_cast<std::size_t>(length), room);
  std::string line = "\r";
  line.append(text, width);
  if (width < width_) line.append(std::min(width_, room) - width, ' ');  // cover a longer one
  width_ = width;
  shown_ = true;
  // Progress is a courtesy: a line that cannot be written is not an error of the run.
  (void)!::write(fd_, line.data(), line.size());
}

void progress_line::clear() {
  if (!shown_) return;
  std::string blank = "\r";
  blank.append(std::min(width_, columns(fd_) - 1), ' ');
  blank += '\r';
  (void)!::write(fd_, blank.data(), blank.size());
  shown_ = false;
  width_ = 0;
}

}  // namespace ballsum
