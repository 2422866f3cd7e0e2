#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace ballsum {

// One line on a terminal that shows how far a long run has got: the share done, the time so
// far and, once it means something, an estimate of the time left, rewritten in place a few
// times a second. Writes nothing unless `fd` is a terminal and the process is in its
// foreground.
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
  // Says, from now on, that the run resumed at `share` of the work.
  void resumed_at(double share) { resumed_at_ = share; }

 private:
  using clock = std::chrono::steady_clock;
  // What takes the cursor back over the line last written, every row of it, and clears it.
  std::string rub_out() const;

  struct report {
    clock::time_point at;
    double done;
  };
  int fd_;
  bool terminal_;
  clock::time_point start_ = clock::now();
  clock::time_point last_{};
  std::optional<report> first_;  // the first report, which the estimate counts from
  std::optional<double> resumed_at_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line last written
};

}  // namespace ballsum
