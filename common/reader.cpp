#include "common/reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/output.hpp"
#include "common/scan/plain_scan.hpp"
#include "common/simd.hpp"

namespace common {

reader::reader(int fd, std::size_t block)
    : fd_(fd),
      block_(std::max<std::size_t>(block, 1)),
      capacity_(std::max(block_, token_shown + 1)) {
  // Where the memory left will not give a whole block (a process that could only just start:
  // its address space within a few hundred kilobytes of what the program itself maps), the
  // most of halves of it, down to the least a buffer holds: more reads, the same tokens.
  for (;;) {
    storage_.reset(static_cast<char*>(std::calloc(front + capacity_ + padding, 1)));
    if (storage_) break;
    if (capacity_ <= token_shown + 1) throw std::bad_alloc();
    capacity_ = std::max(capacity_ / 2, token_shown + 1);
    block_ = std::min(block_, capacity_);
  }
  data_ = storage_.get() + front;
  pos_ = end_ = data_;
  data_[0] = '\0';
}

reader::reader(std::string_view bytes, std::size_t block, std::size_t fail_at)
    : reader(-1, std::min(block, bytes.size())) {
  memory_ = bytes;
  memory_fail_at_ = fail_at;
}

reader::~reader() {
  // Hand back what was read ahead; fails harmlessly on pipes and terminals.
  if (fd_ >= 0 && pos_ != end_) (void)::lseek(fd_, -(end_ - pos_), SEEK_CUR);
}

bool reader::skip_whitespace_after_refill() {
  while (refill()) {
    while (is_space(*pos_))
      ++pos_;
    if (pos_ != end_) return true;
  }
  return false;
}

std::ptrdiff_t reader::read_some(char* into, std::size_t room) {
  if (at_end_) return 0;
  ssize_t got = 0;
  room = std::min(room, block_);
  if (fd_ < 0) {
    const std::size_t until = std::min(memory_.size(), memory_fail_at_);
    if (memory_pos_ == until && until < memory_.size()) {
      got = -1;
      errno = ECONNRESET;
    } else {
      got = static_cast<ssize_t>(std::min(room, until - memory_pos_));
      std::copy_n(memory_.data() + memory_pos_, got, into);
      memory_pos_ += static_cast<std::size_t>(got);
    }
  } else {
    for (;;) {
      got = ::read(fd_, into, room);
      if (got >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      // A descriptor handed over in non-blocking mode: the data is on its way, so wait for
      // it rather than take "try again" for a failure.
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) break;
    }
  }
  if (got <= 0) {
    if (got < 0) read_errno_ = errno;
    at_end_ = true;
    return got < 0 ? -1 : 0;
  }
  return got;
}

bool reader::refill() {
  if (token_begin_ != nullptr) keep_token_text(end_);
  base_offset_ += static_cast<std::uint64_t>(end_ - data_);
  pos_ = end_ = data_;
  data_[0] = '\0';
  if (token_begin_ != nullptr) token_begin_ = data_;
  const std::ptrdiff_t got = read_some(data_, capacity_);
  if (got <= 0) return false;
  end_ = data_ + got;
  data_[got] = '\0';
  return true;
}

void reader::read_ahead(std::size_t count) {
  assert(count <= capacity_);
  while (static_cast<std::size_t>(end_ - pos_) < count && !at_end_) {
    if (end_ == data_ + capacity_) {  // make room: move the unconsumed bytes to the front
      const auto kept = static_cast<std::size_t>(end_ - pos_);
      std::memmove(data_, pos_, kept);
      base_offset_ += static_cast<std::uint64_t>(pos_ - data_);
      pos_ = data_;
      end_ = data_ + kept;
    }
    char* const tail = data_ + (end_ - data_);
    const std::ptrdiff_t got = read_some(tail, capacity_ - static_cast<std::size_t>(end_ - data_));
    if (got <= 0) break;
    end_ = tail + got;
    tail[got] = '\0';
  }
}

read_status reader::read_failed() {
  token_begin_ = nullptr;
  token_kept_ = false;
  return read_status::io_error;
}

void reader::keep_token_text(const char* until) {
  if (!token_kept_) {  // left from an earlier token
    token_text_.clear();
    token_cut_ = false;
    token_kept_ = true;
  }
  const auto room = token_shown - std::min(token_shown, token_text_.size());
  const auto length = static_cast<std::size_t>(until - token_begin_);
  token_text_.append(token_begin_, std::min(room, length));
  if (length > room) token_cut_ = true;
  token_begin_ = until;
}

read_status reader::reject(read_status status, std::string_view type) {
  keep_token_text(pos_);
  token_begin_ = nullptr;
  token_type_ = type;
  token_kept_ = false;  // the text stays for describe() until the next token needs it
  return status;
}

std::string reader::describe(read_status status, std::string_view what) {
  std::string text = token_text_;
  bool cut = token_cut_;
  if (status == read_status::not_a_number) {
    // Quote the rest of the token too, since that is what the reader of the message looks
    // for, but leave it unconsumed.
    read_ahead(token_shown + 1);  // one more shows whether the token goes on
    const char* p = pos_;
    while (p != end_ && !is_space(*p) && text.size() < token_shown)
      text += *p++;
    if (p != end_ && !is_space(*p)) cut = true;
  }
  std::string message(what);
  const std::string token = quoted(text) + (cut ? "..." : "");
  switch (status) {
    case read_status::ok:
      return message + " was read";
    case read_status::end_of_input:
      return message + " is missing: the input ends";
    case read_status::not_a_number:
      return message + " is not an integer: " + token;
    case read_status::out_of_range:
      return message + " does not fit " + std::string(token_type_) + ": " + token;
    case read_status::io_error:
      return "cannot read the input: " + std::string(std::strerror(read_errno_));
  }
  return message;
}

std::size_t reader::read_plain_integers(std::int32_t* out, std::size_t count) {
  return plain_scan::scan(simd::active(), pos_, end_, out, count);
}

}  // namespace common
