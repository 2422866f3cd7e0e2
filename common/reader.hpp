#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace common {

enum class read_status {
  ok,
  end_of_input,  // nothing but whitespace before the end of the input
  not_a_number,  // the next token does not start with an optional sign and a decimal digit
  out_of_range,  // the digits' value does not fit the target type
  io_error,      // reading the input failed
};

// The C locale's whitespace: blank, \t, \n, \v, \f and \r.
constexpr bool is_space(char c) {
  return c == ' ' ||
         static_cast<unsigned char>(c - '\t') <= static_cast<unsigned char>('\r' - '\t');
}

// Reads standard input the way formatted stream extraction does (`std::cin >> value`), with
// the same tokens and values, but from large blocks and without iostreams, and it says what
// went wrong. A read consumes exactly what the stream would: leading whitespace, then the
// token; whatever follows stays for the next read. When the input is a seekable file, the
// bytes read ahead but never consumed are handed back on destruction, so the rest of the
// input is left unread for whoever reads it next.
class reader {
 public:
  static constexpr std::size_t default_block = std::size_t{1} << 17;

  // Reads the open descriptor `fd` (not closed here), `block` bytes at a time.
  explicit reader(int fd, std::size_t block = default_block);
  // Reads a copy of `bytes` as if it came from a descriptor `block` bytes at a time (tests
  // and fuzzing use small blocks to reach every refill).
  explicit reader(std::string_view bytes, std::size_t block = default_block);
  ~reader();
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Extracts a decimal integer: skips whitespace, takes an optional '+' or '-' and at least
  // one digit, and stops before the first byte that is not a digit. On failure `value` is
  // unchanged and the status says why; on out_of_range all the digits have been consumed.
  template <class T>
  read_status read_integer(T& value);

  // Consumes whitespace; true when a byte other than whitespace follows.
  bool skip_whitespace();

  // The bytes read ahead and not consumed yet, refilled when none are left; empty only at
  // the end of the input (or after a read error, see failed()).
  std::string_view buffered() {
    if (pos_ == end_) refill();
    return {pos_, static_cast<std::size_t>(end_ - pos_)};
  }
  void consume(std::size_t count) { pos_ += count; }

  // Bytes consumed so far.
  std::uint64_t offset() const { return base_offset_ + static_cast<std::uint64_t>(pos_ - data_); }

  // True when reading the input failed (the end of the input is not a failure).
  bool failed() const { return read_errno_ != 0; }

  // One line that says why the last read of `what` failed, e.g. "n is not an integer: 'x'".
  std::string describe(read_status status, std::string_view what) const;

 private:
  static constexpr std::size_t token_shown = 40;  // bytes of an offending token a message shows

  bool refill();
  read_status ended() const { return failed() ? read_status::io_error : read_status::end_of_input; }
  void keep_token_text(const char* until);
  read_status reject(read_status status, std::string_view type);

  int fd_ = -1;         // the descriptor read, or -1 for memory_
  std::string memory_;  // the bytes not yet handed to the block, when fd_ is -1
  std::size_t memory_pos_ = 0;
  std::size_t block_;
  std::unique_ptr<char[]> storage_;  // one block and the sentinel byte after it
  char* data_ = nullptr;             // the block: [data_, end_) holds what was read
  const char* pos_ = nullptr;        // next unconsumed byte; *end_ is always '\0'
  const char* end_ = nullptr;
  std::uint64_t base_offset_ = 0;  // input offset of data_[0]
  bool at_end_ = false;
  int read_errno_ = 0;

  // The token being extracted, kept for a message should it be rejected.
  const char* token_begin_ = nullptr;
  std::string token_text_;
  bool token_cut_ = false;
  std::string_view token_type_;
};

template <class T>
read_status reader::read_integer(T& value) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  using U = std::make_unsigned_t<T>;
  if (!skip_whitespace()) return ended();
  token_begin_ = pos_;
  token_text_.clear();
  token_cut_ = false;
  bool negative = false;
  if (*pos_ == '-' || *pos_ == '+') {
    negative = *pos_ == '-';
    ++pos_;  // the byte after it is at worst the sentinel at end_
  }
  // |min| = max + 1 fits U.
  const U limit =
      static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1U : 0U));
  const U tenth = limit / 10U;
  const auto last = static_cast<unsigned>(limit % 10U);
  U magnitude = 0;
  bool digits = false;
  bool overflow = false;
  for (;;) {
    // The sentinel '\0' at end_ is no digit, so the loop leaves at the end of the block.
    const unsigned d = static_cast<unsigned char>(*pos_) - unsigned{'0'};
    if (d < 10) {
      digits = true;
      if (magnitude < tenth || (magnitude == tenth && d <= last)) {
        magnitude = static_cast<U>(magnitude * 10U + d);  // <= limit: no wrap
      } else {
        overflow = true;  // like the stream, go on consuming the digits
      }
      ++pos_;
      continue;
    }
    if (pos_ != end_ || !refill()) break;
  }
  if (!digits) return reject(read_status::not_a_number, {});
  if (overflow) {
    return reject(read_status::out_of_range,
                  sizeof(T) == 4 ? "a signed 32-bit integer" : "a signed 64-bit integer");
  }
  token_begin_ = nullptr;
  // Modular conversion (C++20) gives min for the magnitude |min|.
  value = static_cast<T>(negative ? static_cast<U>(U{0} - magnitude) : magnitude);
  return read_status::ok;
}

}  // namespace common
