#include "nestprod/nestprod.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/output.hpp"

namespace nestprod {

void evaluator::open() {
  ++depth_;
  if (overflowed_) return;
  if (!frames_.empty() && frames_.back() < 0) {
    --frames_.back();
  } else {
    frames_.push_back(-1);
  }
}

bool evaluator::close(std::uint64_t at) {
  if (depth_ == 0) return false;
  --depth_;
  if (overflowed_) return true;
  std::int64_t value = 1;  // of a pair with nothing finished inside
  if (std::int64_t& top = frames_.back(); top < 0) {
    if (++top == 0) frames_.pop_back();
  } else {
    if (top == std::numeric_limits<std::int64_t>::max()) {
      overflow(at);
      return true;
    }
    value = top + 1;
    frames_.pop_back();
  }
  adopt(value, at);
  return true;
}

// Hands a finished pair's value to the enclosing pair, or to the outermost product.
void evaluator::adopt(std::int64_t value, std::uint64_t at) {
  if (frames_.empty()) {
    if (__builtin_mul_overflow(product_, value, &product_)) overflow(at);
  } else if (std::int64_t& parent = frames_.back(); parent < 0) {
    // The innermost pair of a run gets its first finished pair.
    if (++parent == 0) frames_.pop_back();
    frames_.push_back(value);
  } else if (__builtin_mul_overflow(parent, value, &parent)) {
    overflow(at);
  }
}

// Every value is at least 1, so a product that overflowed only grows: from here on the
// string's value is either 0 (a pair stays open) or out of range. Only the depth matters.
void evaluator::overflow(std::uint64_t at) {
  overflowed_ = true;
  overflow_at_ = at;
  frames_ = {};
}

// A pair with nothing inside, "()": open and closed at once. Worth 1, it cannot overflow.
void evaluator::leaf() {
  if (!overflowed_) adopt(1, 0);
}

std::size_t evaluator::feed(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p != end) {
    const char c = *p;
    if (c == '(') {
      if (end - p >= 2 && p[1] == ')') {
        leaf();
        p += 2;
        // Runs of them, common in long strings, change nothing after the first.
        while (end - p >= 8 && std::memcmp(p, "()()()()", 8) == 0)
          p += 8;
        continue;
      }
      open();
    } else if (common::is_space(c)) {
      break;
    } else if (!close(length_ + static_cast<std::uint64_t>(p - begin) + 1)) {
      stray_ = true;
      stray_char_ = c;
      ++p;
      break;
    }
    ++p;
  }
  length_ += static_cast<std::uint64_t>(p - begin);
  return static_cast<std::size_t>(p - begin);
}

common::result<std::int64_t> evaluator::value() const {
  if (stray_) {
    return common::failure{common::quoted(std::string_view(&stray_char_, 1)) + " at character " +
                           std::to_string(length_) + " of the bracket string closes no pair"};
  }
  if (depth_ > 0) return 0;  // an open pair's seed 0 is a factor of the product
  if (overflowed_) {
    return common::failure{
        "the value exceeds " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
        " (from the pair closed at character " + std::to_string(overflow_at_) + " on)"};
  }
  return product_;
}

common::result<std::int64_t> solve(common::reader& in) {
  std::int32_t count = 0;
  if (const auto status = in.read_integer(count); status != common::read_status::ok) {
    if (status == common::read_status::io_error) return common::failure{in.describe(status, "")};
    return 1;  // without the count the string is not read: no pairs
  }
  evaluator pairs;
  if (in.skip_whitespace()) {
    try {
      for (std::string_view chunk = in.buffered(); !chunk.empty(); chunk = in.buffered()) {
        const std::size_t taken = pairs.feed(chunk);
        in.consume(taken);
        if (taken < chunk.size() || pairs.stray()) break;
      }
    } catch (const std::bad_alloc&) {
      return common::failure{"the bracket string nests too deeply for the memory available (" +
                             std::to_string(pairs.depth()) + " open pairs at character " +
                             std::to_string(pairs.length()) + ")"};
    }
  }
  if (in.failed()) return common::failure{in.describe(common::read_status::io_error, "")};
  return pairs.value();
}

}  // namespace nestprod
