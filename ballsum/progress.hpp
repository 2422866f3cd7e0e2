#pragma once

#include <chrono>
#include <cstddef>

namespace ballsum {

// One line on a terminal that shows how far a long run has got: the share done, the time so
// far and an estimate of the time left, rewritten in place a few times a second. Writes
// nothing unless `fd` is a terminal.
class progress_line {
 public:
  explicit progress_line(int fd);
  ~progress_line() { clear(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // @param done  the share of the work done, 0 ... 1
  void update(double done);
  // Rubs the line out (if one was written), so that what follows starts on a clean line.
  void clear();

 private:
  using clock = std::chrono::steady_clock;
  int fd_;
  bool terminal_;
  clock::time_point start_ = clock::now();
  clock::time_point last_{};
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line last written
};

}  // namespace ballsum
