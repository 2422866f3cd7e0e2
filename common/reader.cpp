#include "common/reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/output.hpp"

namespace common {

reader::reader(int fd, std::size_t block)
    : fd_(fd), block_(std::max<std::size_t>(block, 1)), storage_(new char[block_ + padding]()) {
  data_ = storage_.get();
  pos_ = end_ = data_;
  data_[0] = '\0';
}

reader::reader(std::string_view bytes, std::size_t block)
    : reader(-1, std::min(block, bytes.size())) {
  memory_ = bytes;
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

bool reader::refill() {
  if (token_begin_ != nullptr) keep_token_text(end_);
  base_offset_ += static_cast<std::uint64_t>(end_ - data_);
  pos_ = end_ = data_;
  data_[0] = '\0';
  if (token_begin_ != nullptr) token_begin_ = data_;
  if (at_end_) return false;
  ssize_t got = 0;
  if (fd_ < 0) {
    got = static_cast<ssize_t>(std::min(block_, memory_.size() - memory_pos_));
    std::copy_n(memory_.data() + memory_pos_, got, data_);
    memory_pos_ += static_cast<std::size_t>(got);
  } else {
    do {
      got = ::read(fd_, data_, block_);
    } while (got < 0 && errno == EINTR);
  }
  if (got <= 0) {
    if (got < 0) read_errno_ = errno;
    at_end_ = true;
    return false;
  }
  end_ = data_ + got;
  data_[got] = '\0';
  return true;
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
  if (status == read_status::not_a_number) {
    // Show the rest of the token too: it is what the reader of the message looks for.
    for (;;) {
      if (pos_ == end_ && !refill()) break;
      if (is_space(*pos_)) break;
      if (token_text_.size() == token_shown) {
        token_cut_ = true;
        break;
      }
      token_text_ += *pos_++;
    }
  }
  token_type_ = type;
  token_kept_ = false;  // the text stays for describe() until the next token needs it
  return status;
}

std::string reader::describe(read_status status, std::string_view what) const {
  std::string message(what);
  const std::string token = quoted(token_text_) + (token_cut_ ? "..." : "");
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

}  // namespace common
