#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/scan/digits.hpp"
#include "common/scan/window.hpp"

namespace common {

enum class read_status {
  ok,
  end_of_input,  // nothing but whitespace before the end of the input
  not_a_number,  // the next token does not start with an optional sign and a decimal digit
  out_of_range,  // the digits' value does not fit the target type
  io_error,      // reading the input failed
};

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
  // and fuzzing use small blocks to reach every refill). With `fail_at` < bytes.size(), the
  // read that would deliver byte `fail_at` fails instead (ECONNRESET), as a socket does when
  // its peer goes away: tests use it to break the input at every position.
  explicit reader(std::string_view bytes, std::size_t block = default_block,
                  std::size_t fail_at = std::string_view::npos);
  ~reader();
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Extracts a decimal integer: skips whitespace, takes an optional '+' or '-' and at least
  // one digit, and stops before the first byte that is not a digit. On failure `value` is
  // unchanged and the status says why; on out_of_range all the digits have been consumed.
  // A read that fails before the outcome is known (inside the whitespace, after the sign, or
  // after digits whose end has not been seen) is io_error, never a shorter number.
  template <class T>
  [[gnu::always_inline]] read_status read_integer(T& value);

  // The common case of read_integer, many at a time: stores in `out` up to `count` values of
  // the tokens that follow as long as each is whitespace, then 1 to 9 digits (no sign), then
  // a whitespace byte, all within the bytes read ahead. Returns how many it stored, having
  // consumed exactly what as many calls of read_integer would. It stops early, before a token
  // of any other form or near the end of the buffered bytes: read_integer then takes (and
  // judges) the next token, and this may be called again.
  std::size_t read_plain_integers(std::int32_t* out, std::size_t count);

  // Consumes whitespace; true when a byte other than whitespace follows.
  bool skip_whitespace() {
    while (is_space(*pos_))
      ++pos_;  // stops at the sentinel
    return pos_ != end_ || skip_whitespace_after_refill();
  }

  // The bytes read ahead and not consumed yet, refilled when none are left; empty only at
  // the end of the input (or after a read error, see failed()).
  std::string_view buffered() {
    if (pos_ == end_) refill();
    return {pos_, static_cast<std::size_t>(end_ - pos_)};
  }
  // @param count <= buffered().size()
  void consume(std::size_t count) {
    assert(count <= static_cast<std::size_t>(end_ - pos_));
    pos_ += count;
  }

  // Bytes consumed so far.
  std::uint64_t offset() const { return base_offset_ + static_cast<std::uint64_t>(pos_ - data_); }

  // True when reading the input failed (the end of the input is not a failure).
  bool failed() const { return read_errno_ != 0; }

  // One line that says why the last read of `what` failed, e.g. "n is not an integer: 'x'",
  // the same on every call. For not_a_number it reads ahead to quote the token, but consumes
  // nothing: a caller that never asks for the message reads no further than the stream would.
  std::string describe(read_status status, std::string_view what);
  // The same, naming what was read just before the token, where that is where the reading
  // went astray: "1e3 1" reads n = 1 and stops at "e3", so describe(status, "k", "n = 1")
  // says "k is not an integer: 'e3' (after n = 1)". A failed read needs no such pointer.
  std::string describe(read_status status, std::string_view what, std::string_view read_before) {
    std::string message = describe(status, what);
    if (status != read_status::io_error) message += " (after " + std::string(read_before) + ")";
    return message;
  }

 private:
  static constexpr std::size_t token_shown = 40;  // bytes of an offending token a message shows

  bool refill();
  // Reads at most `room` bytes into `into`: the count, 0 at the end of the input, or -1
  // after a failure (read_errno_ set).
  std::ptrdiff_t read_some(char* into, std::size_t room);
  // Makes at least `count` bytes past pos_ available without consuming any (fewer only when
  // the input ends or fails first); count <= capacity_.
  void read_ahead(std::size_t count);
  bool skip_whitespace_after_refill();
  read_status ended() const { return failed() ? read_status::io_error : read_status::end_of_input; }
  void keep_token_text(const char* until);
  read_status reject(read_status status, std::string_view type);
  read_status read_failed();

  int fd_ = -1;         // the descriptor read, or -1 for memory_
  std::string memory_;  // the bytes not yet handed to the block, when fd_ is -1
  std::size_t memory_pos_ = 0;
  std::size_t memory_fail_at_ = std::string_view::npos;
  std::size_t block_;     // bytes asked for by one read
  std::size_t capacity_;  // bytes the buffer holds: a block, and at least a quoted token
  // The buffer, after bytes that read_plain_integers may look at before it (zeros, which no
  // token takes), then the sentinel and the bytes leading_digits may look at past it.
  static constexpr std::size_t front = plain_scan::lookbehind;
  static constexpr std::size_t padding = 8;
  static_assert(padding >= sizeof(std::uint64_t), "leading_digits reads 8 bytes at any p <= end");
  // Zeroed by the system where it is large (calloc's fresh pages): a page is charged to the
  // process only once the input reaches it, so that a short input costs a page, not a block.
  struct release {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], release> storage_;
  char* data_ = nullptr;       // the block: [data_, end_) holds what was read
  const char* pos_ = nullptr;  // next unconsumed byte; *end_ is always '\0'
  const char* end_ = nullptr;
  std::uint64_t base_offset_ = 0;  // input offset of data_[0]
  bool at_end_ = false;
  int read_errno_ = 0;

  // The token being extracted, kept for a message should it be rejected.
  const char* token_begin_ = nullptr;
  std::string token_text_;   // kept when the token spans a refill, or is rejected
  bool token_kept_ = false;  // token_text_ belongs to the current token
  bool token_cut_ = false;
  std::string_view token_type_;
};

template <class T>
inline read_status reader::read_integer(T& value) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  using U = std::make_unsigned_t<T>;
  if (!skip_whitespace()) return ended();
  const char* p = pos_;  // kept in a register; pos_ is brought up to date around refills
  token_begin_ = p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;  // the byte after it is at worst the sentinel at end_
  }
  // |min| = max + 1 fits U.
  const U limit =
      static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1U : 0U));
  // Up to 8 digits at a time into a 64-bit accumulator, which stops once past the limit while
  // the loop, like the stream, goes on consuming the digits.
  std::uint64_t acc = 0;
  bool overflow = false;
  bool digits = false;
  for (;;) {
    // The sentinel '\0' at end_ is no digit, so a run of digits ends at the end of the block.
    std::uint64_t chunk = 0;
    const unsigned count = leading_digits(p, chunk);
    if (count != 0) {
      digits = true;
      if (!overflow) {
        if constexpr (sizeof(T) < sizeof(std::uint64_t)) {
          acc = acc * powers_of_ten[count] + chunk;  // acc <= limit < 2^32: below 2^59
        } else {
          overflow |= __builtin_mul_overflow(acc, powers_of_ten[count], &acc);
          overflow |= __builtin_add_overflow(acc, chunk, &acc);
        }
        overflow |= acc > limit;
      }
      p += count;
      if (count == 8) continue;
    }
    if (p != end_) break;
    pos_ = p;
    const bool more = refill();
    p = pos_;
    if (!more) {
      // Past an overflow the outcome is known whatever the lost bytes held.
      if (failed() && !overflow) return read_failed();
      break;
    }
  }
  pos_ = p;
  if (!digits) return reject(read_status::not_a_number, {});
  if (overflow) {
    return reject(read_status::out_of_range,
                  sizeof(T) == 4 ? "a signed 32-bit integer" : "a signed 64-bit integer");
  }
  token_begin_ = nullptr;
  token_kept_ = false;
  const auto magnitude = static_cast<U>(acc);
  // Modular conversion (C++20) gives min for the magnitude |min|.
  value = static_cast<T>(negative ? static_cast<U>(U{0} - magnitude) : magnitude);
  return read_status::ok;
}

}  // namespace common
