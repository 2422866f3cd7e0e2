// The AVX2 loop: 64 bytes classified in two 32-byte vectors, and the tokens converted four
// at a time. Only the functions inside the region below use AVX2 (see simd.hpp).
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

#include "common/scan/byte_classes.hpp"
#include "common/scan/digits.hpp"
#include "common/scan/plain_scan.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_FEATURES_avx2)
namespace common::plain_scan {
namespace {

#include "common/scan/plain_scan_walk.inl"

// Unsigned: x - '0' <= 9.
__m256i digits32(__m256i x) {
  const __m256i offset = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset);
}

// Unsigned: x - '\t' <= '\r' - '\t', or a blank.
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

// The values of the four tokens of at most 8 digits that end at at[0] ... at[3] (see
// convert_ends), from the 8 bytes before each end: its digits are the top bytes of the lane,
// and every byte at or below the highest non-digit is cleared, which leaves leading zeros.
__m128i convert_ending4(const char* const* at) {
  const __m256i x = _mm256_set_epi64x(
      static_cast<long long>(load8(at[3] - 8)), static_cast<long long>(load8(at[2] - 8)),
      static_cast<long long>(load8(at[1] - 8)), static_cast<long long>(load8(at[0] - 8)));
  __m256i other = _mm256_xor_si256(digits32(x), _mm256_set1_epi8(-1));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 8));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 16));
  other = _mm256_or_si256(other, _mm256_srli_epi64(other, 32));
  const __m256i digits = _mm256_andnot_si256(other, _mm256_and_si256(x, _mm256_set1_epi8(0x0f)));
  __m256i v = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010a));  // 10 a + b for each pair
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));              // 100 ab + cd for each four
  // Each lane: the first four digits' value in its low half, the last four's in its high.
  const __m256i eight =
      _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(10'000)), _mm256_srli_epi64(v, 32));
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(eight, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

struct avx2 {
  static byte_classes classify(const char* w) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
    return {mask(digits32(low), digits32(high)), mask(spaces32(low), spaces32(high))};
  }

  static void convert_ends(const char** at, std::size_t k, std::int32_t* out) {
    std::size_t j = 0;
    for (; j + 4 <= k; j += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), convert_ending4(at + j));
    if (j < k) {  // 1 to 3 left; the places past them may not be out's
      at[k] = at[k + 1] = at[k + 2] = at[k - 1];
      alignas(16) std::int32_t last[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), convert_ending4(at + j));
      std::copy_n(last, k - j, out + j);
    }
  }
};

}  // namespace

std::size_t scan_avx2(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  return walk<avx2>(pos, end, out, count);
}

}  // namespace common::plain_scan
TIER_REGION_END
