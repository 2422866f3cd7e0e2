#include "ballsum/running/progress.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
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

// Whether this process's group is the terminal's foreground group: a run in the background
// of an interactive shell draws nothing (under `stty tostop` a write would stop it, and without
// it the line would be drawn over the shell's prompt).
bool in_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group != -1 && group == ::getpgrp();
}

// Writes `text` to the terminal with SIGTTOU ignored meanwhile: should the job go to the
// background between the check and the write, the write fails (EIO) instead of stopping the
// process. Progress is a courtesy: a line that cannot be written is not an error of the run.
void write_quietly(int fd, const std::string& text) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  const bool changed = ::sigaction(SIGTTOU, &ignore, &before) == 0;
  (void)!::write(fd, text.data(), text.size());
  if (changed) ::sigaction(SIGTTOU, &before, nullptr);
}

}  // namespace

progress_line::progress_line(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

std::string progress_line::rub_out() const {
  // The last line was cut short of the last column then; on a terminal narrowed since, which
  // wraps it anew, it takes as many rows as its width needs now: back to the first of them,
  // each row cleared in turn (erase-line, cursor-down), and back to the first. Rows, not the
  // screen: an erase-below at the top-left corner is a clear of the screen to some terminals
  // (tmux), which then keep a copy of what it cleared in their scrollback.
  const std::size_t rows = width_ == 0 ? 1 : (width_ + columns(fd_) - 1) / columns(fd_);
  std::string text = "\r";
  if (rows == 1) return text + "\033[K";
  const std::string up = "\033[" + std::to_string(rows - 1) + "A";
  text += up;
  for (std::size_t row = 1; row < rows; ++row)
    text += "\033[K\033[B";
  return text + "\033[K" + up;
}

void progress_line::update(double done) {
  if (!terminal_) return;
  const clock::time_point now = clock::now();
  // The first report is shown at once, the others at most four times a second.
  if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
  if (!first_) first_ = {now, done};
  last_ = now;
  if (!in_foreground(fd_)) return;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // The time left from the rate since the first report (what came before it, the start of the
  // run, is no measure of the rest), once there is enough of it to go on: a second and a
  // twentieth of the work.
  const double since = std::chrono::duration<double>(now - first_->at).count();
  const double progressed = done - first_->done;
  char resumed[32] = "";
  if (resumed_at_)
    std::snprintf(resumed, sizeof resumed, "resumed at %.0f%%, ", 100 * *resumed_at_);
  char text[160];
  int length = 0;
  if (since >= 1 && progressed >= 0.05) {
    length = std::snprintf(text, sizeof text,
                           "ballsum: %s%3.0f%% done, %.1f s so far, about %.1f s left", resumed,
                           100 * done, elapsed, since / progressed * (1 - done));
  } else {
    length = std::snprintf(text, sizeof text, "ballsum: %s%3.0f%% done, %.1f s so far", resumed,
                           100 * done, elapsed);
  }
  if (length <= 0) return;
  // Short of the last column, so that the line never wraps: "\r" only goes back to the start
  // of the row the cursor is on.
  const std::size_t width = std::min(static_cast<std::size_t>(length), columns(fd_) - 1);
  const std::string line = (shown_ ? rub_out() : std::string("\r")) + std::string(text, width);
  width_ = width;
  shown_ = true;
  write_quietly(fd_, line);
}

void progress_line::clear() {
  if (!shown_) return;
  if (in_foreground(fd_)) write_quietly(fd_, rub_out());
  shown_ = false;
  width_ = 0;
}

}  // namespace ballsum
