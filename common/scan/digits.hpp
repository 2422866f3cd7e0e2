#pragma once

// Decimal digits and whitespace, byte by byte and eight bytes at a time: the helpers the
// reader and its many-at-a-time loops share. Nothing here depends on the processor beyond
// little-endian 64-bit words.

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace common {

static_assert(std::endian::native == std::endian::little,
              "the eight-byte helpers take the first byte as the low byte");

// The C locale's whitespace: blank, \t, \n, \v, \f and \r.
constexpr bool is_space(char c) {
  return c == ' ' ||
         static_cast<unsigned char>(c - '\t') <= static_cast<unsigned char>('\r' - '\t');
}

constexpr bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}

inline constexpr std::uint64_t powers_of_ten[9] = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// The 8 bytes at p as a little-endian word (p[0] is the low byte).
inline std::uint64_t load8(const char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The number written by the 8 digit values (0 to 9) in the bytes of `v`, most significant
// in the low byte: the SWAR conversion of eight digits in three multiplications (digit
// pairs, then pairs of pairs, then the two halves, each step one multiply-add across the
// word; see Lemire, "Fast processing of eight digits"). Leading zeros may stand for digits
// that are not there.
inline std::uint64_t eight_digit_values(std::uint64_t v) {
  v = v * 10 + (v >> 8);  // bytes 0, 2, 4, 6: 10 a + b < 256
  constexpr std::uint64_t pair_mask = 0x000000ff000000ff;
  // Two multiplications gather the four pairs into bits 32 ... 63.
  return ((v & pair_mask) * (100 + (1'000'000ULL << 32)) +
          ((v >> 16) & pair_mask) * (1 + (10'000ULL << 32))) >>
         32;
}

// The number written by the `count` (1 to 8) decimal digits at the start of the 8 bytes `x`.
inline std::uint64_t digits_value(std::uint64_t x, unsigned count) {
  assert(count >= 1 && count <= 8);
  constexpr std::uint64_t ones = 0x0101010101010101;
  // The digits' values, moved up so that the freed low bytes act as leading zeros.
  return eight_digit_values((x & (ones * 0x0f)) << (8 * (8 - count)));
}

// Bit 7 of each byte of `x` that is not a decimal digit. A byte is a digit when its high
// nibble is 3 and its low nibble plus 6 stays below 16; the nibbles are taken apart first,
// so no sum carries into the next byte.
inline std::uint64_t non_digit_flags(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  const std::uint64_t low = x & (ones * 0x0f);
  const std::uint64_t not_digit =
      ((x & (ones * 0xf0)) ^ (ones * 0x30)) | ((low + ones * 6) & (ones * 0xf0));
  return (((not_digit & (ones * 0x7f)) + ones * 0x7f) | not_digit) & (ones * 0x80);
}

// Counts the decimal digits (at most 8) at the start of the 8 readable bytes at `p`, and
// sets `value` to the number they write.
inline unsigned leading_digits(const char* p, std::uint64_t& value) {
  const std::uint64_t x = load8(p);
  const std::uint64_t flags = non_digit_flags(x);
  const unsigned count = flags == 0 ? 8 : static_cast<unsigned>(std::countr_zero(flags)) / 8;
  if (count == 0) return 0;
  value = digits_value(x, count);
  return count;
}

// The value of the token of 1 to 8 digits that ends just before `end`, from the 8 bytes
// before it: a byte that is not a digit precedes the token within them (or the token is 8
// digits long). Every byte at or below the highest non-digit is cleared, which leaves the
// token's digits at the top of the word with zeros below.
inline std::uint32_t value_ending_at(const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  const std::uint64_t x = load8(end - 8);
  std::uint64_t below = non_digit_flags(x);
  below |= below >> 8;
  below |= below >> 16;
  below |= below >> 32;
  const std::uint64_t keep = ~((below >> 7) * 0xff);
  return static_cast<std::uint32_t>(eight_digit_values(x & keep & (ones * 0x0f)));
}

}  // namespace common
