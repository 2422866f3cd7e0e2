// Built through SIMDe (cmake/simde.cmake): the shims of immintrin.h, and the same operations
// made of intrinsics SIMDe has, on plain arrays (shim_checks.hpp).
#include "common/testing/simde/shim_checks.hpp"

#include <immintrin.h>

#include <cstring>

namespace simde_checks {
namespace {

// Copies sizeof v bytes, so the array needs no vector alignment but must hold a full vector: 8
// lanes of 32 bits for __m256i, 16 for __m512i.
template <class V, class T>
V load(const T* lanes) {
  V v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

template <class T, class V>
void store(T* lanes, const V& v) {
  std::memcpy(lanes, &v, sizeof v);
}

}  // namespace

// The lambdas fill the members of shims by position, so their order must follow the struct. They
// capture nothing, which is what lets them become plain function pointers.
shims written() {
  return {
      [](std::uint8_t k, const std::uint32_t* in, std::uint64_t* out) {
        store(out, _mm512_maskz_cvtepu32_epi64(k, load<__m256i>(in)));
      },
      [](std::uint8_t k, const std::uint64_t* in, std::uint32_t* out) {
        _mm512_mask_cvtepi64_storeu_epi32(out, k, load<__m512i>(in));
      },
      [](const std::uint64_t* a, const std::uint64_t* b) {
        return static_cast<std::uint8_t>(
            _mm512_cmplt_epu64_mask(load<__m512i>(a), load<__m512i>(b)));
      },
      [](std::uint16_t k, const std::uint32_t* in, std::uint32_t* out) {
        _mm512_mask_storeu_epi32(out, k, load<__m512i>(in));
      },
      [](std::uint64_t k, const std::uint8_t* in, std::uint8_t* out) {
        store(out, _mm512_maskz_compress_epi8(k, load<__m512i>(in)));
      },
      [](std::uint32_t x, unsigned n) { return static_cast<std::uint32_t>(_bzhi_u32(x, n)); },
      [](std::uint64_t x, unsigned n) { return static_cast<std::uint64_t>(_bzhi_u64(x, n)); },
      [](std::uint64_t source, std::uint64_t mask) {
        return static_cast<std::uint64_t>(_pdep_u64(source, mask));
      },
  };
}

shims neighbours() {
  return {
      // Two halves widened, then the mask applied.
      [](std::uint8_t k, const std::uint32_t* in, std::uint64_t* out) {
        const __m256i low = _mm256_cvtepu32_epi64(load<__m128i>(in));
        const __m256i high = _mm256_cvtepu32_epi64(load<__m128i>(in + 4));
        // The cast leaves the upper 256 bits undefined; inserting high at index 1 sets them, so
        // lanes 4 to 7 come from in[4] to in[7].
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        store(out, _mm512_maskz_mov_epi64(k, both));
      },
      // Narrowed, then blended into what the memory holds.
      [](std::uint8_t k, const std::uint64_t* in, std::uint32_t* out) {
        const __m256i narrow = _mm512_cvtepi64_epi32(load<__m512i>(in));
        // All eight lanes are written back, those with a clear bit in k holding what was loaded
        // from out, so out must be filled beforehand.
        store(out, _mm256_mask_mov_epi32(load<__m256i>(out), k, narrow));
      },
      // Below is not at-or-above.
      [](const std::uint64_t* a, const std::uint64_t* b) {
        // The complement is an int, and the cast drops its bits above the eight lanes: an
        // at-or-above mask of 0x0f gives 0xf0.
        return static_cast<std::uint8_t>(
            ~_mm512_cmpge_epu64_mask(load<__m512i>(a), load<__m512i>(b)));
      },
      [](std::uint16_t k, const std::uint32_t* in, std::uint32_t* out) {
        store(out, _mm512_mask_mov_epi32(load<__m512i>(out), k, load<__m512i>(in)));
      },
      // Sixteen bytes at a time, in 32-bit lanes, compressed there.
      [](std::uint64_t k, const std::uint8_t* in, std::uint8_t* out) {
        std::uint8_t packed[64] = {};
        int next = 0;
        for (int part = 0; part < 4; ++part) {
          const auto mask = static_cast<__mmask16>(k >> (16 * part));
          std::uint32_t wide[16];
          for (int i = 0; i < 16; ++i)
            wide[i] = in[16 * part + i];
          store(wide, _mm512_maskz_compress_epi32(mask, load<__m512i>(wide)));
          // Only the kept lanes are taken, and next runs on across the parts: with k = 0x10003,
          // bytes 0 and 1 go to packed[0] and packed[1], byte 16 to packed[2].
          for (int i = 0; i < __builtin_popcount(mask); ++i)
            packed[next++] = static_cast<std::uint8_t>(wide[i]);
        }
        std::memcpy(out, packed, 64);
      },
      [](std::uint32_t x, unsigned n) {
        std::uint32_t kept = 0;
        // The bound of 32 keeps the shift below the width: n = 40 keeps all the bits, while n =
        // 256 has a low byte of 0 and keeps none.
        for (unsigned i = 0; i < 32 && i < (n & 0xff); ++i)
          kept |= x & (std::uint32_t{1} << i);
        return kept;
      },
      [](std::uint64_t x, unsigned n) {
        std::uint64_t kept = 0;
        for (unsigned i = 0; i < 64 && i < (n & 0xff); ++i)
          kept |= x & (std::uint64_t{1} << i);
        return kept;
      },
      [](std::uint64_t source, std::uint64_t mask) {
        std::uint64_t result = 0;
        int taken = 0;
        for (int i = 0; i < 64; ++i) {
          if ((mask >> i & 1) == 0) continue;
          // taken counts the mask bits passed so far, which is the source bit due next: source
          // 0b101 with mask 0b11010 puts 1, 0, 1 at bits 1, 3, 4, giving 0b10010.
          result |= (source >> taken++ & 1) << i;
        }
        return result;
      },
  };
}

}  // namespace simde_checks
