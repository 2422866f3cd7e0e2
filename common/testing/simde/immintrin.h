// The x86 intrinsics of the AVX2 and AVX-512 tiers on any processor, for the tests. The tests'
// build compiles each tier's unit a second time with this folder ahead of the compiler's own
// headers (cmake/simde.cmake), so that its <immintrin.h> is this one: the unit's own primitives
// then run through SIMDe's portable forms (Debian's libsimde-dev), on x86-64 without the tier
// and on AArch64 alike. Where SIMDe 0.7.4 lacks an intrinsic a unit uses, it is written below
// from its documented semantics, under the intrinsic's own name (the name is the point: it
// stands in for the compiler's), and tested against the processor's own where it has the tier
// and against SIMDe's neighbours everywhere (common/tests/simde_test.cpp).
#pragma once

#if defined(__AVX__)
#error "SIMDe's forms are built for processors without AVX; this build enables it"
#endif

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

// SIMDe 0.7.4's alias of this one takes the four arguments of its masked form.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16(a, b)

// The mask types, which SIMDe's aliases leave out.
typedef simde__mmask8 __mmask8;
typedef simde__mmask16 __mmask16;
typedef simde__mmask32 __mmask32;
typedef simde__mmask64 __mmask64;

namespace simde_shim {

template <class T, std::size_t lanes, class V>
void lanes_of(const V& v, T (&out)[lanes]) {
  static_assert(sizeof v == sizeof out);
  std::memcpy(out, &v, sizeof out);
}

template <class V, class T, std::size_t lanes>
V vector_of(const T (&in)[lanes]) {
  V v;
  static_assert(sizeof v == sizeof in);
  std::memcpy(&v, in, sizeof in);
  return v;
}

}  // namespace simde_shim

// Lane i of the result: the 32-bit lane i of a, zero-extended, where bit i of k is set; else 0.
inline simde__m512i _mm512_maskz_cvtepu32_epi64(simde__mmask8 k, simde__m256i a) {
  std::uint32_t in[8];
  simde_shim::lanes_of(a, in);
  std::uint64_t out[8];
  for (int i = 0; i < 8; ++i)
    out[i] = (k >> i & 1) != 0 ? in[i] : 0;
  return simde_shim::vector_of<simde__m512i>(out);
}

// Stores the low 32 bits of each 64-bit lane i of a at base + 4 i where bit i of k is set;
// nothing is written elsewhere.
inline void _mm512_mask_cvtepi64_storeu_epi32(void* base, simde__mmask8 k, simde__m512i a) {
  std::uint64_t in[8];
  simde_shim::lanes_of(a, in);
  for (int i = 0; i < 8; ++i) {
    if ((k >> i & 1) == 0) continue;
    const auto low = static_cast<std::uint32_t>(in[i]);
    std::memcpy(static_cast<char*>(base) + 4 * i, &low, sizeof low);
  }
}

// Bit i: the unsigned 64-bit lane i of a is below that of b.
inline simde__mmask8 _mm512_cmplt_epu64_mask(simde__m512i a, simde__m512i b) {
  std::uint64_t x[8];
  std::uint64_t y[8];
  simde_shim::lanes_of(a, x);
  simde_shim::lanes_of(b, y);
  unsigned mask = 0;
  for (int i = 0; i < 8; ++i)
    mask |= static_cast<unsigned>(x[i] < y[i]) << i;
  return static_cast<simde__mmask8>(mask);
}

// Stores the 32-bit lane i of a at base + 4 i where bit i of k is set; nothing elsewhere.
inline void _mm512_mask_storeu_epi32(void* base, simde__mmask16 k, simde__m512i a) {
  std::uint32_t in[16];
  simde_shim::lanes_of(a, in);
  for (int i = 0; i < 16; ++i) {
    if ((k >> i & 1) != 0) std::memcpy(static_cast<char*>(base) + 4 * i, &in[i], sizeof in[i]);
  }
}

// The bytes of a whose bits of k are set, in order, from byte 0 of the result on; zeros after.
inline simde__m512i _mm512_maskz_compress_epi8(simde__mmask64 k, simde__m512i a) {
  std::uint8_t in[64];
  simde_shim::lanes_of(a, in);
  std::uint8_t out[64] = {};
  int next = 0;
  for (int i = 0; i < 64; ++i) {
    if ((k >> i & 1) != 0) out[next++] = in[i];
  }
  return simde_shim::vector_of<simde__m512i>(out);
}

// BMI2 (the AVX-512 tier's units use it too). x with its bits from index n & 255 on cleared.
inline unsigned int _bzhi_u32(unsigned int x, unsigned int n) {
  n &= 0xff;
  return n >= 32 ? x : x & ((1U << n) - 1);
}
inline unsigned long long _bzhi_u64(unsigned long long x, unsigned int n) {
  n &= 0xff;
  return n >= 64 ? x : x & ((1ULL << n) - 1);
}
// The low bits of source, one by one, placed at the set bits of mask, from the lowest up.
inline unsigned long long _pdep_u64(unsigned long long source, unsigned long long mask) {
  unsigned long long result = 0;
  for (; mask != 0; mask &= mask - 1, source >>= 1) {
    if ((source & 1) != 0) result |= mask & (~mask + 1);
  }
  return result;
}
