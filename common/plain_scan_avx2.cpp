// Built with -mavx2 -mbmi (see CMakeLists.txt): nothing here may be shared with the rest of
// the program, which must run on the x86-64 baseline, so every helper is local to this unit.
#include <immintrin.h>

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

byte_classes classify(const char* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return {mask(digits32(low), digits32(high)), mask(spaces32(low), spaces32(high))};
}

// Four numbers at once. Lane i of `words` holds the 8 bytes at a token's start (its first
// digit in the low byte), `shifts` 8 times the bytes that are not its first 8 digits, so that
// shifting them out of the top leaves leading zeros; `ninth` the value of a 9th digit,
// `scale` 10 where there is one and 1 elsewhere. Each value is below 10^9.
__m128i convert4(__m256i words, __m256i shifts, __m128i ninth, __m128i scale) {
  __m256i v = _mm256_and_si256(words, _mm256_set1_epi8(0x0f));
  v = _mm256_sllv_epi64(v, shifts);
  v = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010a));   // 10 a + b for each pair
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));  // 100 ab + cd for each four
  // Each lane: the first four digits' value in its low half, the last four's in its high.
  const __m256i eight =
      _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(10'000)), _mm256_srli_epi64(v, 32));
  const __m128i packed = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(eight, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  return _mm_add_epi32(_mm_mullo_epi32(packed, scale), ninth);
}

}  // namespace

std::size_t scan_avx2(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  // A window of 64 bytes holds at most 32 tokens; places for them. (Zeroed once: the lanes
  // past a window's last token are converted too, and ignored.)
  alignas(32) std::uint64_t words[32] = {};
  alignas(32) std::uint64_t shifts[32] = {};
  alignas(16) std::int32_t ninth[32] = {};
  alignas(16) std::int32_t scale[32] = {};
  alignas(16) std::int32_t values[32] = {};
  std::size_t done = 0;
  const char* w = pos;
  const char* taken = pos;  // after the last token taken
  while (done < count && end - w >= 64 + 8) {
    const byte_classes c = classify(w);
    const std::uint64_t other = ~(c.digits | c.spaces);
    std::uint64_t nine_or_more = c.digits;  // the last digits of runs of 9 and more
    for (int i = 1; i < 9; ++i)
      nine_or_more &= c.digits << i;
    // The byte after each run; runs start at w or later, so the k-th belongs to the k-th start.
    std::uint64_t ends = ~c.digits & (c.digits << 1);
    const char* next = w + 64;
    if (other == 0 && nine_or_more == 0 && count - done >= 32) {
      // The common window: digits and whitespace only, no run longer than 8, room for all.
      std::uint64_t starts = c.digits & ~(c.digits << 1);
      std::size_t k = 0;
      while (starts != 0) {
        const auto s = static_cast<unsigned>(__builtin_ctzll(starts));
        if (ends == 0) {  // runs past the window
          next = w + s;
          break;
        }
        const auto e = static_cast<unsigned>(__builtin_ctzll(ends));
        std::memcpy(&words[k], w + s, sizeof words[k]);
        shifts[k] = 8 * (8 - (e - s));
        taken = w + e;
        ++k;
        starts &= starts - 1;
        ends &= ends - 1;
      }
      for (std::size_t j = 0; j < k; j += 4) {  // k <= 32 <= the room left
        const __m128i v = convert4(_mm256_load_si256(reinterpret_cast<const __m256i*>(words + j)),
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts + j)),
                                   _mm_setzero_si128(), _mm_set1_epi32(1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + j), v);
      }
      done += k;
      if (next == w) break;  // 64 digits or more: not a plain token
      w = next;
      continue;
    }
    // Any other window: only tokens that start before the first other byte (a sign, a
    // letter); from there on the general path judges.
    const std::uint64_t before_other = other == 0 ? ~std::uint64_t{0} : (other & -other) - 1;
    std::uint64_t starts = c.digits & ~(c.digits << 1) & before_other;
    bool stop = other != 0;
    std::size_t k = 0;
    const std::size_t room = count - done;
    while (starts != 0) {
      if (k == room) {
        stop = true;
        break;
      }
      const auto s = static_cast<unsigned>(__builtin_ctzll(starts));
      if (ends == 0) {  // runs past the window
        next = w + s;
        stop = s == 0;  // 64 digits or more: not a plain token
        break;
      }
      const auto e = static_cast<unsigned>(__builtin_ctzll(ends));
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
      starts &= starts - 1;
      ends &= ends - 1;
    }
    for (std::size_t j = 0; j < k; j += 4) {
      const __m128i v = convert4(_mm256_load_si256(reinterpret_cast<const __m256i*>(words + j)),
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts + j)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(ninth + j)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(scale + j)));
      _mm_store_si128(reinterpret_cast<__m128i*>(values + j), v);
    }
    std::memcpy(out + done, values, k * sizeof values[0]);
    done += k;
    if (stop) break;
    w = next;
  }
  pos = taken;
  return done;
}

}  // namespace common::plain_scan
