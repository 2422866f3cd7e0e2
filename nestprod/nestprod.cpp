#include "nestprod/nestprod.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "common/byte_masks.hpp"
#include "common/memory.hpp"
#include "common/output.hpp"

namespace nestprod {
namespace {

constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();

// Bit i of `open` is set when p[i] is '(', of `space` when it is whitespace, for the 64
// bytes at p.
struct classes {
  std::uint64_t open = 0;
  std::uint64_t space = 0;
};

classes classify(const char* p) {
  return {common::mask64(p, [](common::bytes16 x) { return common::equal_bytes(x, '('); }),
          common::mask64(p, common::space_bytes)};
}

// The characters of a block before its first whitespace, split into opening and closing
// ones; `leaves` marks each "(" whose closing character follows at once: a pair with
// nothing inside, worth 1.
struct block {
  std::uint64_t opens;
  std::uint64_t closes;
  std::uint64_t leaves;
};

block split(const classes& c) {
  const std::uint64_t before_space = c.space == 0 ? ~std::uint64_t{0} : (c.space & -c.space) - 1;
  const std::uint64_t opens = c.open & before_space;
  const std::uint64_t closes = ~c.open & ~c.space & before_space;
  return {opens, closes, opens & (closes >> 1)};
}

}  // namespace

void pair_stack::grow(std::uint64_t count) {
  // Doubling, so that growing costs little over a deep string (64 KiB first: most strings
  // need no more); just enough when the budget does not hold twice as many.
  constexpr std::uint64_t first = (std::uint64_t{64} << 10) / sizeof(std::uint64_t);
  const std::uint64_t doubled = std::max({count, 2 * entries_.size(), first});
  try {
    entries_.grow(doubled);
  } catch (const std::bad_alloc&) {
    if (doubled == count) throw;
    entries_.grow(count);
  }
}

void evaluator::set_stray(char c) {
  stray_ = true;
  stray_char_ = c;
}

// The string is taken 64 characters at a time. Pairs with nothing inside, the bulk of most
// strings, are found for a whole block at once and only mark the innermost open pair as
// having a finished pair inside (their value 1 changes no product); a block of 64 opening
// brackets is one run of zeros. The other characters are taken one by one, each by the same
// few operations whether it opens or closes, so that no branch depends on the shape of the
// string.
const char* evaluator::evaluate(const char* p, const char* const end) {
  const char* const start = p;  // character length_ + 1 of the string
  std::uint64_t innermost = innermost_;
  std::uint64_t d = depth_;
  std::uint64_t t = entries_;
  std::uint64_t* s = stack_.make_room(t + 2);
  // Pushes `count` zeros, as a run.
  const auto push_zeros = [&](std::uint64_t count) {
    if (t > 0 && s[t - 1] >= run_mark) {
      s[t - 1] += count;
    } else {
      s[t++] = run_mark + count;
    }
  };
  // One opening or closing character at `at`; false when it ends the evaluation.
  const auto step = [&](bool open, const char* at) {
    if (!open) {
      if (d == 0) {
        set_stray(*at);
        return false;
      }
      if (const std::uint64_t top = s[t - 1]; top >= run_mark) {  // rare: at most 1 in 64
        // Up to 64 zeros of the run are written out (make_room left space for them).
        const std::uint64_t run = top - run_mark;
        const std::uint64_t out = run < 64 ? run : 64;
        if (run > out) {
          s[t - 1] = top - out;
        } else {
          --t;
        }
        for (std::uint64_t i = 0; i < out; ++i)
          s[t++] = 0;
      }
    }
    s[t] = innermost;  // one past the top when closing: harmless
    const std::uint64_t next = open ? t + 1 : t - 1;
    const std::uint64_t parent = s[next];  // one past the new top when opening: unused
    // innermost <= largest, so value <= 2^63; the product is checked against the range.
    const std::uint64_t value = innermost + 1;
    std::uint64_t product = 0;
    const bool wide = __builtin_mul_overflow(parent | (parent == 0), value, &product);
    innermost = open ? 0 : product;
    t = next;
    d = open ? d + 1 : d - 1;
    if (__builtin_expect(!open && (wide || product > largest), false)) {
      overflowed_ = true;
      overflow_at_ = length_ + static_cast<std::uint64_t>(at - start) + 1;
      return false;
    }
    return true;
  };
  // Room for a block's 64 entries, 64 zeros written out of a run, and the step's two extra.
  const auto make_room = [&] { s = stack_.make_room(t + 64 + 64 + 2); };

  bool stopped = false;
  while (end - p >= 64 && !stopped) {
    make_room();
    const classes c = classify(p);
    const block b = split(c);
    if (b.opens == ~std::uint64_t{0}) {  // 64 pairs opened, the first 63 holding the next
      if (innermost != 0) s[t++] = innermost;
      push_zeros(innermost != 0 ? 63 : 64);
      innermost = 0;
      d += 64;
      p += 64;
      continue;
    }
    std::uint64_t events = (b.opens & ~b.leaves) | (b.closes & ~(b.leaves << 1));
    std::uint64_t leaves = b.leaves;  // not yet counted in `innermost`
    while (events != 0) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(events));
      const std::uint64_t before = (std::uint64_t{1} << i) - 1;
      // A pair with nothing inside, before this character: a finished pair worth 1 inside
      // the innermost open pair, which has a product from then on.
      innermost += static_cast<std::uint64_t>((innermost == 0) & ((leaves & before) != 0));
      leaves &= ~before;
      if (!step(((b.opens >> i) & 1) != 0, p + i)) {
        p += i + 1;
        stopped = true;
        break;
      }
      events &= events - 1;
    }
    if (stopped) break;
    innermost += static_cast<std::uint64_t>((innermost == 0) & (leaves != 0));
    if (c.space != 0) {
      p += __builtin_ctzll(c.space);
      stopped = true;
      break;
    }
    p += 64;
  }
  for (; !stopped && p != end && !common::is_space(*p); ++p) {
    make_room();
    if (!step(*p == '(', p)) {
      ++p;
      break;
    }
  }
  innermost_ = innermost;
  depth_ = d;
  entries_ = t;
  return p;
}

// After an overflow: the string's value is out of range, or 0 if a pair stays open, so only
// the depth matters (and a character that closes no pair).
const char* evaluator::follow_depth(const char* p, const char* const end) {
  std::uint64_t d = depth_;
  const auto one_by_one = [&](const char* q, const char* stop) {
    for (; q != stop && !common::is_space(*q); ++q) {
      if (*q == '(') {
        ++d;
      } else if (d == 0) {
        set_stray(*q);
        return q + 1;
      } else {
        --d;
      }
    }
    return q;
  };
  while (end - p >= 64 && !stray_) {
    const classes c = classify(p);
    const block b = split(c);
    if (d >= 64) {  // no character of the block can close a pair that is not open
      d = d + static_cast<std::uint64_t>(__builtin_popcountll(b.opens)) -
          static_cast<std::uint64_t>(__builtin_popcountll(b.closes));
    } else {
      const char* const stopped = one_by_one(p, p + 64);
      if (stray_) {
        depth_ = d;
        return stopped;
      }
    }
    if (c.space != 0) {
      depth_ = d;
      return p + __builtin_ctzll(c.space);
    }
    p += 64;
  }
  if (!stray_) p = one_by_one(p, end);
  depth_ = d;
  return p;
}

std::size_t evaluator::feed(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  if (!overflowed_ && !stray_) {
    p = evaluate(p, end);
    if (overflowed_) stack_.release();  // no longer needed
  }
  if (overflowed_ && !stray_ && p != end && !common::is_space(*p)) p = follow_depth(p, end);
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
  return innermost_ == 0 ? 1 : static_cast<std::int64_t>(innermost_);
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
    } catch (const common::memory_refusal& refused) {
      return common::failure{"the bracket string " + common::memory_shortfall(refused) + " (" +
                             std::to_string(pairs.depth()) + " open pairs at character " +
                             std::to_string(pairs.length()) + ")"};
    }
  }
  if (in.failed()) return common::failure{in.describe(common::read_status::io_error, "")};
  return pairs.value();
}

}  // namespace nestprod
