#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "common/memory.hpp"
#include "common/reader.hpp"
#include "common/result.hpp"

namespace nestprod {

// The open pairs' entries (see evaluator): one contiguous table, which grows by remapping
// its pages (never by copying them), as far as the process's memory budget allows.
class pair_stack {
 public:
  // Makes entries [0, count) writable and returns where they are now (growing may move
  // them); new entries are zero. Throws std::bad_alloc when the memory the process may use
  // cannot hold them.
  std::uint64_t* make_room(std::uint64_t count) {
    if (count > entries_.size()) grow(count);
    return entries_.data();
  }
  // Gives the memory back; the entries are gone.
  void release() { entries_.release(); }

 private:
  void grow(std::uint64_t count);

  common::table<std::uint64_t> entries_;
};

// The value of a bracket string: a pair is worth 1 plus the product of the pairs directly
// inside it (just 1 when there are none); the string is worth the product of its outermost
// pairs (1 when there are none), or 0 while any pair is still open. "(" opens a pair and
// every other character closes the innermost open one.
//
// Fed one piece of the string at a time, it keeps one 64-bit entry per open pair: memory
// grows with the nesting depth, never with the length. Products are exact: once a value
// leaves the 64-bit range only the depth is followed, since the string's value is then out
// of range, or 0 if a pair stays open.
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
  // Each takes characters from p on, before `end`, and returns where it stopped: at `end`,
  // at whitespace, after a stray closing character (stray_ set) or, for the first, after the
  // character whose product left the 64-bit range (overflowed_ set). evaluate starts at the
  // character length_ + 1 of the string.
  const char* evaluate(const char* p, const char* end);
  const char* follow_depth(const char* p, const char* end);
  void set_stray(char c);

  // The open pairs, outermost first, but the innermost: for each, the product of the
  // finished pairs directly inside it, 0 while there are none; the first entry is the product
  // of the finished outermost pairs, on the same terms. An entry of run_mark + k stands for
  // k such zeros in a row (a product never reaches 2^63), so that a long run of opening
  // brackets takes one entry. The innermost pair's product is `innermost_` (the outermost
  // product itself when no pair is open). A step may write one entry past the top and read
  // one past that.
  static constexpr std::uint64_t run_mark = std::uint64_t{1} << 63;
  pair_stack stack_;
  std::uint64_t entries_ = 0;  // in stack_
  std::uint64_t innermost_ = 0;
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
