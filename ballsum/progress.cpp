#include "ballsum/progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ballsum {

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
    length = std::snprintf(text, sizeof text,
                           "\rballsum: %3.0f%% done, %.1f s so far, about %.1f s left", 100 * done,
                           elapsed, elapsed * (1 - done) / done);
  } else {
    length = std::snprintf(text, sizeof text, "\rballsum: %3.0f%% done, %.1f s so far", 100 * done,
                           elapsed);
  }
  if (length <= 0) return;
  std::string line(text, static_cast<std::size_t>(length));
  const std::size_t width = line.size() - 1;
  if (width < width_) line.append(width_ - width, ' ');  // cover the end of a longer line
  width_ = width;
  shown_ = true;
  // Progress is a courtesy: a line that cannot be written is not an error of the run.
  (void)!::write(fd_, line.data(), line.size());
}

void progress_line::clear() {
  if (!shown_) return;
  std::string blank = "\r";
  blank.append(width_, ' ');
  blank += '\r';
  (void)!::write(fd_, blank.data(), blank.size());
  shown_ = false;
  width_ = 0;
}

}  // namespace ballsum
