// Built with AVX-512 (F, BW, VL, VBMI, VBMI2), BMI1, BMI2 and POPCNT (see CMakeLists.txt):
// nothing here may be shared with the rest of the program, which must run on the x86-64
// baseline, so every helper is local to this unit.
#include <immintrin.h>
// GCC 12 takes the undefined vectors that its own AVX-512 intrinsics start from for
// uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/plain_scan.hpp"

namespace common::plain_scan {
namespace {

// The bytes that end a run of 9 digits or more (bit i: p[i-8] ... p[i] are all digits).
std::uint64_t nine_or_more(std::uint64_t digits) {
  const std::uint64_t two = digits & (digits << 1);
  const std::uint64_t four = two & (two << 2);
  const std::uint64_t eight = four & (four << 4);
  return eight & (digits << 8);
}

// Bit i of `digits` is set when p[i] is a decimal digit, of `spaces` when it is whitespace,
// for the 64 bytes at p.
struct byte_classes {
  std::uint64_t digits;
  std::uint64_t spaces;
};

byte_classes classify(const char* p) {
  const __m512i x = _mm512_loadu_si512(p);
  return {_mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)),
          _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('\t')),
                                 _mm512_set1_epi8('\r' - '\t' + 1)) |
              _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(' '))};
}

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

// Takes the tokens of clean blocks: 64 bytes of digits and whitespace only, with no run of 10
// digits or more (counting the digits that end the block before). Blocks follow one another
// 64 bytes apart, so that where the next one starts never waits on what this one holds. A
// token is taken in the block that holds the byte after it (its end): the positions of those
// bytes are packed into one vector; for eight tokens at a time, the 8 bytes before each end
// (reaching back into the block before) are gathered into a lane of their own, so that the
// token's last 8 digits are the top bytes of the lane; every byte below the highest non-digit
// of the lane is cleared, and the lanes are converted at once. Where the block has a run of
// 9, the byte before each lane's 8 is gathered too, and added as 10^8 times its digit where
// the lane is all digits. No branch depends on how many tokens a block holds (up to 16) or
// how long they are.
// Returns at the first block that is not clean, with `w` moved back to where the run of
// digits that reaches into it starts (the window take_window is to take), where fewer than
// 72 bytes are left, or once `count` are taken. `w` must not be inside a run of digits.
std::size_t take_clean_blocks(const char*& pos, const char*& w, const char* end, std::int32_t* out,
                              std::size_t count) {
  static const byte_patterns patterns = make_patterns();
  const __m512i zero_char = _mm512_set1_epi8('0');
  const __m512i ten = _mm512_set1_epi8(10);
  // Locals: the vector stores below may alias anything, and would have these reloaded.
  const char* block = w;
  const char* taken = pos;
  std::uint64_t before_digits = 0;  // the digits of the 64 bytes before the block
  std::size_t done = 0;
  while (done < count && end - block >= 64 + 8) {
    const auto [digits, spaces] = classify(block);
    // The run of digits that ends the block before, and how long it is with the digits that
    // start this block (its end byte is here).
    const auto carried = static_cast<unsigned>(__builtin_clzll(~before_digits));
    const unsigned across = carried + static_cast<unsigned>(_tzcnt_u64(~digits));
    const std::uint64_t nine = nine_or_more(digits);
    if ((~(digits | spaces) | (nine & (digits << 9))) != 0 || across >= 10) {
      block -= carried;
      break;
    }
    std::uint64_t ends = ~digits & ((digits << 1) | (before_digits >> 63));
    auto n = static_cast<std::size_t>(_mm_popcnt_u64(ends));
    if (n > count - done) {  // only as many as there is room for
      n = count - done;
      const std::uint64_t first_left = _pdep_u64(std::uint64_t{1} << n, ends);
      ends = _bzhi_u64(ends, static_cast<unsigned>(_tzcnt_u64(first_left)));
    }
    const __m512i list = _mm512_maskz_compress_epi8(ends, patterns.index);
    // Byte k of before:after is block[k - 16], for k < 80.
    const __m512i before = _mm512_loadu_si512(block - 16);
    const __m512i after =
        _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)));
    // The values of tokens 8 g ... 8 g + 7, one in each 64-bit lane.
    const auto eight = [&](int g, auto with_nine) {
      // Byte j of lane i: block[e - 8 + j], where e is the end of token 8 g + i.
      const __m512i picks =
          _mm512_add_epi8(_mm512_permutexvar_epi8(patterns.lane[g], list), patterns.in_lane);
      const __m512i value =
          _mm512_sub_epi8(_mm512_permutex2var_epi8(before, picks, after), zero_char);
      // Clear each byte that has a non-digit at or above it in its lane.
      const std::uint64_t is_digit = _mm512_cmplt_epu8_mask(value, ten);
      std::uint64_t cleared = ~is_digit;
      cleared |= (cleared >> 1) & 0x7f7f7f7f7f7f7f7f;
      cleared |= (cleared >> 2) & 0x3f3f3f3f3f3f3f3f;
      cleared |= (cleared >> 4) & 0x0f0f0f0f0f0f0f0f;
      __m512i v = _mm512_maskz_mov_epi8(~cleared, value);
      v = _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x010a));   // 10 a + b for each pair
      v = _mm512_madd_epi16(v, _mm512_set1_epi32(0x00010064));  // 100 ab + cd for each four
      v = _mm512_add_epi64(_mm512_mul_epu32(v, _mm512_set1_epi64(10'000)),
                           _mm512_srli_epi64(v, 32));
      if constexpr (decltype(with_nine)::value) {
        // Low byte of each lane: block[e - 9].
        const __m512i lead = _mm512_sub_epi64(
            _mm512_and_si512(_mm512_permutex2var_epi8(
                                 before, _mm512_sub_epi8(picks, _mm512_set1_epi8(1)), after),
                             _mm512_set1_epi64(0xff)),
            _mm512_set1_epi64('0'));
        const __mmask8 eight_digits =
            _mm512_cmpeq_epi64_mask(_mm512_movm_epi8(is_digit), _mm512_set1_epi8(-1));
        const __mmask8 ninth = eight_digits & _mm512_cmplt_epu64_mask(lead, _mm512_set1_epi64(10));
        v = _mm512_mask_add_epi64(v, ninth, v,
                                  _mm512_mul_epu32(lead, _mm512_set1_epi64(100'000'000)));
      }
      return v;
    };
    // Tokens 16 h ... 16 h + 15, stored as far as there are any.
    const auto sixteen = [&](int h, auto with_nine) {
      const __m512i low_halves =
          _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
      const __m512i values = _mm512_permutex2var_epi32(eight(2 * h, with_nine), low_halves,
                                                       eight(2 * h + 1, with_nine));
      const auto first = static_cast<std::size_t>(16 * h);
      const auto stored = static_cast<unsigned>(std::min<std::size_t>(n - first, 16));
      _mm512_mask_storeu_epi32(out + done + first,
                               static_cast<__mmask16>(_bzhi_u32(0xffff, stored)), values);
    };
    const auto all = [&](auto with_nine) {
      sixteen(0, with_nine);
      if (n > 16) sixteen(1, with_nine);  // a block holds at most 32
    };
    if (nine == 0 && across != 9) {
      all(std::false_type{});
    } else {
      all(std::true_type{});
    }
    if (n != 0) taken = block + (63 - __builtin_clzll(ends));
    done += n;
    before_digits = digits;
    block += 64;
  }
  w = block;
  pos = taken;
  return done;
}

}  // namespace

std::size_t scan_avx512(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  std::size_t done = 0;
  const char* w = pos;
  for (;;) {
    done += take_clean_blocks(pos, w, end, out + done, count - done);
    if (done == count || end - w < 64 + 8) return done;
    // A window that is not clean: taken token by token, as scan_avx2 does.
    const auto [digits, spaces] = classify(w);
    const char* next = w;
    bool stop = false;
    done += take_window(w, digits, spaces, out + done, count - done, next, pos, stop);
    if (stop) return done;
    w = next;  // not inside a run: the window took the run that reached it, or starts at it
  }
}

}  // namespace common::plain_scan
