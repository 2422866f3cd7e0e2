#pragma once

// Classifying 64 bytes at once with the x86-64 baseline's 16-byte vectors: a 64-bit mask
// whose bit i says whether p[i] is of a class.

#include <emmintrin.h>

#include <cstdint>

namespace common {

// Each byte of the result is all ones where that byte of x is C-locale whitespace (blank,
// \t, \n, \v, \f, \r). Signed compares: bytes >= 0x80 are negative and never match.
inline __m128i space16(__m128i x) {
  return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('\t' - 1)),
                                    _mm_cmplt_epi8(x, _mm_set1_epi8('\r' + 1))));
}

// ... where that byte is a decimal digit.
inline __m128i digit16(__m128i x) {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                       _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
}

// Bit i set when test marks p[i], for the 64 bytes at p.
template <class Test>
std::uint64_t mask64(const char* p, Test test) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(x)))} << (16 * i);
  }
  return mask;
}

}  // namespace common
