// The AVX-512 loop: clean blocks of 64 bytes taken without a step per token, eight tokens
// converted at once. Only the functions inside the region below use AVX-512 (see simd.hpp).
//
// A token is taken in the block that holds the byte after it (its end). The positions of
// those bytes are packed into one vector; for eight tokens at a time, the 8 bytes before
// each end (reaching back into the block before) are gathered into a 64-bit lane of their
// own, so that the token's last 8 digits are the top bytes of the lane. Every byte at or
// below the highest non-digit of the lane is cleared, and the lanes are converted at once.
// Where the block has a run of 9, the byte before each lane's 8 is gathered too, and added
// as 10^8 times its digit where the lane is all digits. No branch depends on how many tokens
// a block holds (up to 32) or how long they are.
//
// A worked example: the block "31 4159 26\n" followed by blanks, after a block that ends in
// a blank.
//   digits    bits 0-1, 3-6, 8-9        spaces: every other bit
//   ends      bits 2, 7, 10             ~digits & (digits << 1): the byte after each run
//   list      bytes 2, 7, 10, 0, ...    the positions of `ends`, packed (compress)
//   lane 1    picks list[1] + 8 + j, j = 0 ... 7: block[-1] ... block[6] = " 31 4159"
//             less '0': F0 03 01 F0 04 01 05 09; the highest non-digit is byte 3
//   cleared   00 00 00 00 04 01 05 09
//   pairs     00 00 41 59               10 a + b (maddubs)
//   fours     0 4159                    100 ab + cd (madd)
//   value     0 * 10^4 + 4159 = 4159
// Lanes 0 and 2 give 31 and 26 the same way; lanes 3 to 7 are not stored.
#include <immintrin.h>
// GCC 12 takes the undefined vectors that its own AVX-512 intrinsics start from for
// uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

#include "common/scan/byte_classes.hpp"
#include "common/scan/digits.hpp"
#include "common/scan/plain_scan.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_FEATURES_avx512)
namespace common::plain_scan {
namespace {

#include "common/scan/plain_scan_walk.inl"

// Byte patterns: index[i] = i; in_lane[i] = 8 + i % 8; lane[g][i] = 8 g + i / 8.
struct byte_patterns {
  __m512i index;
  __m512i in_lane;
  __m512i lane[4];
};

byte_patterns make_patterns() {
  alignas(64) std::uint8_t bytes[6][64];
  for (std::uint8_t i = 0; i < 64; ++i) {
    bytes[0][i] = i;
    bytes[1][i] = 8 + i % 8;
    for (int g = 0; g < 4; ++g)
      bytes[2 + g][i] = static_cast<std::uint8_t>(8 * g + i / 8);
  }
  byte_patterns patterns{};
  patterns.index = _mm512_load_si512(bytes[0]);
  patterns.in_lane = _mm512_load_si512(bytes[1]);
  for (int g = 0; g < 4; ++g)
    patterns.lane[g] = _mm512_load_si512(bytes[2 + g]);
  return patterns;
}

// The values of eight tokens, one in each 64-bit lane. Byte j of a lane holds byte j of the 8
// before the token's end, less '0'; `is_digit` is set to the bytes that are digits.
__m512i lane_values(__m512i value, std::uint64_t& is_digit) {
  is_digit = _mm512_cmplt_epu8_mask(value, _mm512_set1_epi8(10));
  // Clear each byte that has a non-digit at or above it in its lane.
  std::uint64_t cleared = ~is_digit;
  cleared |= (cleared >> 1) & 0x7f7f7f7f7f7f7f7f;
  cleared |= (cleared >> 2) & 0x3f3f3f3f3f3f3f3f;
  cleared |= (cleared >> 4) & 0x0f0f0f0f0f0f0f0f;
  __m512i v = _mm512_maskz_mov_epi8(~cleared, value);
  v = _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x010a));   // 10 a + b for each pair
  v = _mm512_madd_epi16(v, _mm512_set1_epi32(0x00010064));  // 100 ab + cd for each four
  return _mm512_add_epi64(_mm512_mul_epu32(v, _mm512_set1_epi64(10'000)), _mm512_srli_epi64(v, 32));
}

// One clean block: its bytes from 16 before it (`before`, and `after` its last 16 in the low
// quarter), and the positions of the ends of its tokens (`list`).
struct block_bytes {
  __m512i before;
  __m512i after;
  __m512i list;
};

// Tokens 8 g ... 8 g + 7 of the block, one in each 64-bit lane.
template <bool with_nine>
__m512i eight_of_block(const block_bytes& b, const byte_patterns& patterns, int g) {
  // Byte j of lane i: block[e - 8 + j], where e is the end of token 8 g + i.
  const __m512i picks =
      _mm512_add_epi8(_mm512_permutexvar_epi8(patterns.lane[g], b.list), patterns.in_lane);
  const __m512i bytes = _mm512_permutex2var_epi8(b.before, picks, b.after);
  std::uint64_t is_digit = 0;
  __m512i v = lane_values(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')), is_digit);
  if constexpr (with_nine) {
    // Low byte of each lane: block[e - 9].
    const __m512i lead = _mm512_sub_epi64(
        _mm512_and_si512(_mm512_permutex2var_epi8(
                             b.before, _mm512_sub_epi8(picks, _mm512_set1_epi8(1)), b.after),
                         _mm512_set1_epi64(0xff)),
        _mm512_set1_epi64('0'));
    const __mmask8 eight_digits =
        _mm512_cmpeq_epi64_mask(_mm512_movm_epi8(is_digit), _mm512_set1_epi8(-1));
    const __mmask8 ninth = eight_digits & _mm512_cmplt_epu64_mask(lead, _mm512_set1_epi64(10));
    v = _mm512_mask_add_epi64(v, ninth, v, _mm512_mul_epu32(lead, _mm512_set1_epi64(100'000'000)));
  }
  return v;
}

// Stores tokens 16 h ... 16 h + 15 of the block, as far as there are any of the n.
template <bool with_nine>
void store_sixteen(const block_bytes& b, const byte_patterns& patterns, int h, std::size_t n,
                   std::int32_t* out) {
  const __m512i low_halves =
      _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i values =
      _mm512_permutex2var_epi32(eight_of_block<with_nine>(b, patterns, 2 * h), low_halves,
                                eight_of_block<with_nine>(b, patterns, 2 * h + 1));
  const auto first = static_cast<std::size_t>(16 * h);
  const auto stored = static_cast<unsigned>(std::min<std::size_t>(n - first, 16));
  _mm512_mask_storeu_epi32(out + first, static_cast<__mmask16>(_bzhi_u32(0xffff, stored)), values);
}

template <bool with_nine>
void store_block(const block_bytes& b, const byte_patterns& patterns, std::size_t n,
                 std::int32_t* out) {
  store_sixteen<with_nine>(b, patterns, 0, n, out);
  if (n > 16) store_sixteen<with_nine>(b, patterns, 1, n, out);  // a block holds at most 32
}

struct avx512 {
  static byte_classes classify(const char* w) {
    const __m512i x = _mm512_loadu_si512(w);
    return {_mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)),
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('\t')),
                                   _mm512_set1_epi8('\r' - '\t' + 1)) |
                _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(' '))};
  }

  static void convert_ends(const char** at, std::size_t k, std::int32_t* out) {
    for (std::size_t j = 0; j < k; j += 8) {
      const std::size_t n = std::min<std::size_t>(k - j, 8);
      long long words[8];
      for (std::size_t i = 0; i < 8; ++i)  // the lanes past n repeat the last token
        words[i] = static_cast<long long>(load8(at[j + std::min(i, n - 1)] - 8));
      std::uint64_t is_digit = 0;
      const __m512i values =
          lane_values(_mm512_sub_epi8(_mm512_loadu_si512(words), _mm512_set1_epi8('0')), is_digit);
      _mm512_mask_cvtepi64_storeu_epi32(
          out + j, static_cast<__mmask8>(_bzhi_u32(0xff, static_cast<unsigned>(n))), values);
    }
  }

  // Clean here: 64 bytes of digits and whitespace only, with no run of 10 digits or more
  // (counting the digits that end the block before). Blocks follow one another 64 bytes
  // apart, so that where the next one starts never waits on what this one holds. Returns at
  // the first block that is not clean, with `w` moved back to where the run of digits that
  // reaches into it starts, where fewer than 64 bytes are left, or once `count` are taken.
  static std::size_t take_clean(const char*& w, const char* end, const char*& taken,
                                std::int32_t* out, std::size_t count) {
    static const byte_patterns patterns = make_patterns();
    // Locals: the vector stores below may alias anything, and would have these reloaded.
    const char* block = w;
    const char* last = taken;
    std::uint64_t before_digits = 0;  // the digits of the 64 bytes before the block
    std::size_t done = 0;
    while (done < count && static_cast<std::size_t>(end - block) >= window) {
      const auto [digits, spaces] = classify(block);
      // The run of digits that ends the block before, and how long it is with the digits that
      // start this block (its end byte is here).
      const auto carried = static_cast<unsigned>(std::countl_one(before_digits));
      const unsigned across = carried + static_cast<unsigned>(std::countr_one(digits));
      const std::uint64_t nine = nine_or_more(digits);
      if ((~(digits | spaces) | (nine & (digits << 9))) != 0 || across >= 10) {
        block -= carried;
        break;
      }
      std::uint64_t ends = ~digits & ((digits << 1) | (before_digits >> 63));
      auto n = static_cast<std::size_t>(std::popcount(ends));
      if (n > count - done) {  // only as many as there is room for
        n = count - done;
        const std::uint64_t first_left = _pdep_u64(std::uint64_t{1} << n, ends);
        ends = _bzhi_u64(ends, static_cast<unsigned>(std::countr_zero(first_left)));
      }
      // Byte k of before:after is block[k - 16], for k < 80.
      const block_bytes b{
          _mm512_loadu_si512(block - 16),
          _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48))),
          _mm512_maskz_compress_epi8(ends, patterns.index)};
      if (nine == 0 && across != 9) {
        store_block<false>(b, patterns, n, out + done);
      } else {
        store_block<true>(b, patterns, n, out + done);
      }
      if (n != 0) last = block + (63 - std::countl_zero(ends));
      done += n;
      before_digits = digits;
      block += 64;
    }
    w = block;
    taken = last;
    return done;
  }
};

}  // namespace

std::size_t scan_avx512(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  return walk<avx512>(pos, end, out, count);
}

}  // namespace common::plain_scan
TIER_REGION_END
