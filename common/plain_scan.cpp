#include "common/plain_scan.hpp"

#include <cstring>

#include "common/byte_masks.hpp"
#include "common/reader.hpp"

namespace common::plain_scan {
namespace {

// Bit i of `digits` is set when p[i] is a decimal digit, of `spaces` when it is whitespace,
// for 64 bytes at p.
struct byte_classes {
  std::uint64_t digits = 0;
  std::uint64_t spaces = 0;
};

}  // namespace

// 64 bytes are classified at once, so that where each token starts and ends is known before
// any is converted: the conversions do not wait on one another. A window holds the bytes
// from w on; the tokens wholly inside it are taken, and the next window starts at the first
// token that runs past its end.
std::size_t scan_baseline(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  std::size_t done = 0;
  const char* w = pos;
  while (done < count && end - w >= 64 + 8) {
    const byte_classes c{mask64(w, digit16), mask64(w, space16)};
    const std::uint64_t other = ~(c.digits | c.spaces);
    // Only tokens that start before the first other byte (a sign, a letter): from there on
    // the general path judges.
    const std::uint64_t before_other = other == 0 ? ~std::uint64_t{0} : (other & -other) - 1;
    std::uint64_t starts = c.digits & ~(c.digits << 1) & before_other;
    const std::uint64_t ends = ~c.digits & (c.digits << 1);  // the byte after each run
    bool stop = other != 0;
    const char* next = w + 64;
    while (starts != 0) {
      const auto s = static_cast<unsigned>(__builtin_ctzll(starts));
      const std::uint64_t after = ends >> s;
      if (after == 0) {  // runs past the window
        next = w + s;
        stop = s == 0;  // 64 digits or more: not a plain token
        break;
      }
      const unsigned e = s + static_cast<unsigned>(__builtin_ctzll(after));
      const unsigned length = e - s;
      if (((c.spaces >> e) & 1) == 0 || length > 9) {  // "12x", or 10 digits and more
        stop = true;
        break;
      }
      std::uint64_t x = 0;
      std::memcpy(&x, w + s, sizeof x);
      std::uint64_t value = digits_value(x, length > 8 ? 8 : length);
      if (length == 9) value = value * 10 + static_cast<unsigned char>(w[s + 8] - '0');
      out[done++] = static_cast<std::int32_t>(value);  // < 10^9 < 2^31
      pos = w + e;
      if (done == count) return done;
      starts &= starts - 1;
    }
    if (stop) break;
    w = next;
  }
  return done;
}

// Here, in a unit built for the baseline: they run before anyone knows what the processor has.
bool avx2_usable() {
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("popcnt");
  return usable;
}

bool avx512_usable() {
  static const bool usable =
      avx2_usable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
  return usable;
}

}  // namespace common::plain_scan
