#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/reader.hpp"
#include "common/result.hpp"

namespace nestprod {

// The value of a bracket string: a pair is worth 1 plus the product of the pairs directly
// inside it (just 1 when there are none); the string is worth the product of its outermost
// pairs (1 when there are none), or 0 while any pair is still open. "(" opens a pair and
// every other character closes the innermost open one.
//
// Fed one piece of the string at a time, it keeps one 64-bit entry per open pair that has a
// finished pair inside it, and none for a run of open pairs without one: memory grows with
// the nesting depth, never with the length. Products are exact: a value beyond the 64-bit
// range is remembered as such and only matters if every pair gets closed.
class evaluator {
 public:
  // Takes the characters of `text` up to the first whitespace. Returns how many it took;
  // stops early, with stray() set, at a character that closes no pair.
  std::size_t feed(std::string_view text);

  // The value of everything fed so far, or why it has none.
  common::result<std::int64_t> value() const;

  // True once a character closed no pair; the string then has no value.
  bool stray() const { return stray_; }
  std::uint64_t length() const { return length_; }  // characters taken so far
  std::uint64_t depth() const { return depth_; }    // pairs open now

 private:
  void open();
  void leaf();
  // `at`: the closing character's place in the string, for a message about an overflow.
  bool close(std::uint64_t at);
  void adopt(std::int64_t value, std::uint64_t at);
  void overflow(std::uint64_t at);

  // Innermost last: a negative entry -r stands for r nested open pairs with no finished
  // pair inside; a positive entry for one open pair, holding the product of the finished
  // pairs directly inside it.
  std::vector<std::int64_t> frames_;
  std::int64_t product_ = 1;  // of the finished outermost pairs
  std::uint64_t depth_ = 0;
  std::uint64_t length_ = 0;
  bool stray_ = false;
  bool overflowed_ = false;  // then only depth_ is kept up to date
  std::uint64_t overflow_at_ = 0;
  char stray_char_ = 0;
};

// Reads the leading count (signed 32-bit; never used, but when it cannot be read the string
// is not read either and the value is 1), then the bracket string token, evaluated as it is
// read.
common::result<std::int64_t> solve(common::reader& in);

}  // namespace nestprod
