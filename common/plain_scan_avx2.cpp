// Built with -mavx2 -mbmi -mpopcnt (see CMakeLists.txt): nothing here may be shared with the rest
// of the program, which must run on the x86-64 baseline, so every helper is local to this unit.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "common/plain_scan.hpp"

namespace common::plain_scan {
namespace {

struct byte_classes {
  std::uint64_t digits;
  std::uint64_t spaces;
};

// Unsigned: x - '0' <= 9 and x - '\t' <= '\r' - '\t'.
__m256i digits32(__m256i x) {
  const __m256i offset = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset);
}

__m256i spaces32(__m256i x) {
  const __m256i offset = _mm256_sub_epi8(x, _mm256_set1_epi8('\t'));
  return _mm256_or_si256(
      _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8('\r' - '\t')), offset),
      _mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')));
}

std::uint64_t mask(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

[[gnu::always_inline]] inline byte_classes classify(const char* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return {mask(digits32(low), digits32(high)), mask(spaces32(low), spaces32(high))};
}

// Four numbers at once. Lane i of `digits` holds the values (0 to 9) of up to 8 digits of a
// token, its last in the top byte and zeros below its first; `ninth` the value of a 9th
// digit, `scale` 10 where there is one and 1 elsewhere. Each value is below 10^9.
__m128i convert4(__m256i digits, __m128i ninth, __m128i scale) {
  __m256i v = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010a));  // 10 a + b for each pair
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));              // 100 ab + cd for each four
  // Each lane: the first four digits' value in its low half, the last four's in its high.
  const __m256i eight =
      _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(10'000)), _mm256_srli_epi64(v, 32));
  const __m128i packed = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(eight, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  return _mm_add_epi32(_mm_mullo_epi32(packed, scale), ninth);
}

// The digits of four tokens whose first 8 bytes are the lanes of `words` (first digit in the
// low byte), moved up by `shifts` bits each so that only the digits are left, in the top bytes.
__m256i starting_digits(__m256i words, __m256i shifts) {
  return _mm256_sllv_epi64(_mm256_and_si256(words, _mm256_set1_epi8(0x0f)), shifts);
}

// The bytes that end a run of 9 digits or more (bit i: p[i-8] ... p[i] are all digits).
std::uint64_t nine_or_more(std::uint64_t digits) {
  const std::uint64_t two = digits & (digits << 1);
  const std::uint64_t four = two & (two << 2);
  const std::uint64_t eight = four & (four << 4);
  return eight & (digits << 8);
}

// Sets at[0] ... at[n-1] to w plus the positions of the n bits of `ends`, in order. Writes
// 16 places whatever n is (the places past n get w + 64), so that how many tokens a window
// holds costs no mispredicted branch below 17: at[] needs room for max(n, 16) of them.
void list_ends(const char** at, std::uint64_t ends, const char* w) {
  for (int i = 0; i < 16; ++i) {
    at[i] = w + _tzcnt_u64(ends);  // 64 once none are left
    ends = _blsr_u64(ends);
  }
  for (at += 16; ends != 0; at += 8) {
    for (int i = 0; i < 8; ++i) {
      at[i] = w + _tzcnt_u64(ends);
      ends = _blsr_u64(ends);
    }
  }
}

std::uint64_t load8(const char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The values of the four tokens of at most 8 digits that end at at[0] ... at[3], each with a
// byte that is not a digit before it (or 8 digits long), from the 8 bytes before each end:
// its digits are the top bytes of the lane, and every byte below the highest non-digit is
// cleared, which leaves the leading zeros convert4 wants.
__m128i convert_ending4(const char* const* at) {
  const __m256i x = _mm256_set_epi64x(
      static_cast<long long>(load8(at[3] - 8)), static_cast<long long>(load8(at[2] - 8)),
      static_cast<long long>(load8(at[1] - 8)), static_cast<long long>(load8(at[0] - 8)));
  __m256i other = _mm256_xor_si256(digits32(x), _mm256_set1_epi8(-1));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 8));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 16));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 32));
  const __m256i digits = _mm256_andnot_si256(other, _mm256_and_si256(x, _mm256_set1_epi8(0x0f)));
  return convert4(digits, _mm_setzero_si128(), _mm_set1_epi32(1));
}

}  // namespace

// A window that is not clean (see scan_avx2 below and plain_scan.hpp): its tokens' first 8
// bytes, and the 9th digit if there is one, are gathered one by one, then converted four at a
// time.
std::size_t take_window(const char* w, std::uint64_t digits, std::uint64_t spaces,
                        std::int32_t* out, std::size_t room, const char*& next, const char*& taken,
                        bool& stop) {
  const byte_classes c{digits, spaces};
  alignas(32) std::uint64_t words[32 + 3];
  alignas(32) std::uint64_t shifts[32 + 3];
  alignas(16) std::int32_t ninth[32 + 3];
  alignas(16) std::int32_t scale[32 + 3];
  alignas(16) std::int32_t values[32 + 3];
  const std::uint64_t other = ~(c.digits | c.spaces);
  const std::uint64_t before_other = other == 0 ? ~std::uint64_t{0} : (other & -other) - 1;
  std::uint64_t starts = c.digits & ~(c.digits << 1) & before_other;
  // The byte after each run; runs start at w or later, so the k-th belongs to the k-th start.
  std::uint64_t ends = ~c.digits & (c.digits << 1);
  next = w + 64;
  stop = other != 0;
  std::size_t k = 0;
  while (starts != 0) {
    if (k == room) {
      stop = true;
      break;
    }
    const auto s = static_cast<unsigned>(_tzcnt_u64(starts));
    if (ends == 0) {  // runs past the window
      next = w + s;
      stop = s == 0;  // 64 digits or more: not a plain token
      break;
    }
    const auto e = static_cast<unsigned>(_tzcnt_u64(ends));
    const unsigned length = e - s;
    if (((c.spaces >> e) & 1) == 0 || length > 9) {  // "12x", or 10 digits and more
      stop = true;
      break;
    }
    std::memcpy(&words[k], w + s, sizeof words[k]);
    const bool nine = length == 9;
    shifts[k] = 8 * (8 - (nine ? 8 : length));
    ninth[k] = nine ? w[s + 8] - '0' : 0;
    scale[k] = nine ? 10 : 1;
    taken = w + e;
    ++k;
    starts = _blsr_u64(starts);
    ends = _blsr_u64(ends);
  }
  for (std::size_t j = k; j < k + 3; ++j) {  // the lanes past the last token: anything defined
    words[j] = shifts[j] = 0;
    ninth[j] = scale[j] = 0;
  }
  for (std::size_t j = 0; j < k; j += 4) {
    const __m256i lanes =
        starting_digits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + j)));
    const __m128i v = convert4(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ninth + j)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + j)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + j), v);
  }
  std::memcpy(out, values, k * sizeof values[0]);
  return k;
}

// Windows of 64 bytes. Most are clean: digits and whitespace only, no run of 9 digits or
// more. Of a run of clean windows only where each token ends is listed first, then all of
// them are converted, four at a time from the 8 bytes before each end: no branch depends on
// how many tokens a window holds or how long they are, and each conversion reads bytes that
// were classified long before. Any other window is taken token by token.
std::size_t scan_avx2(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  constexpr std::size_t chunk = 256;  // tokens listed before they are converted
  std::size_t done = 0;
  const char* w = pos;
  const char* taken = pos;  // after the last token taken
  while (done < count && end - w >= 64 + 8) {
    const char* at[chunk + 3];  // where each listed token ends
    std::size_t k = 0;
    const std::size_t room = std::min(count - done, chunk);
    bool clean = true;
    byte_classes c{};
    while (room - k >= 32 && end - w >= 64 + 8) {  // a window holds at most 32 tokens
      c = classify(w);
      if ((~(c.digits | c.spaces) | nine_or_more(c.digits)) != 0) {
        clean = false;
        break;
      }
      const std::uint64_t ends = ~c.digits & (c.digits << 1);  // the byte after each run
      list_ends(at + k, ends, w);
      k += static_cast<std::size_t>(_mm_popcnt_u64(ends));
      // The next window starts at the run that reaches the end of this one, if any (never at
      // w: that run would have 64 digits).
      w += 64 - __builtin_clzll(~c.digits);
    }
    if (k != 0) {
      std::size_t j = 0;
      for (; j + 4 <= k; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + j), convert_ending4(at + j));
      if (j < k) {  // 1 to 3 left; the places past them may not be out's
        at[k] = at[k + 1] = at[k + 2] = at[k - 1];
        alignas(16) std::int32_t last[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), convert_ending4(at + j));
        std::memcpy(out + done + j, last, (k - j) * sizeof last[0]);
      }
      done += k;
      taken = at[k - 1];
    }
    if (clean) {
      if (count - done >= 32) continue;  // the chunk was full
      if (done == count || end - w < 64 + 8) break;
      c = classify(w);  // less room than a window may need: taken token by token
    }
    const char* next = w;
    bool stop = false;
    done += take_window(w, c.digits, c.spaces, out + done, count - done, next, taken, stop);
    if (stop) break;
    w = next;
  }
  pos = taken;
  return done;
}

}  // namespace common::plain_scan
