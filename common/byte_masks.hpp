#pragma once

// Masks of 64 bytes at once, on any processor: 16-byte vectors (the compiler's vector
// extensions, which become SSE2 on x86-64 and NEON on AArch64) compared a byte at a time, then
// turned into a 64-bit mask whose bit i says whether p[i] is of a class. The reader's scan
// (common/scan/) and nestprod's pass classify their input with them.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace common {

using bytes16 = unsigned char __attribute__((vector_size(16)));

inline bytes16 load16(const char* p) {
  bytes16 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Each byte of the results is 0xff where that byte of x is of the class, 0 elsewhere.
inline bytes16 equal_bytes(bytes16 x, char c) {
  return reinterpret_cast<bytes16>(x == static_cast<unsigned char>(c));
}
// Blank, \t, \n, \v, \f, \r (unsigned: x - '\t' <= '\r' - '\t').
inline bytes16 space_bytes(bytes16 x) {
  return reinterpret_cast<bytes16>((x == ' ') | ((x - '\t') <= '\r' - '\t'));
}
inline bytes16 digit_bytes(bytes16 x) {
  return reinterpret_cast<bytes16>((x - '0') <= 9);
}

// Bit i set where byte i of `flags` (each 0 or 0xff) is set.
inline std::uint32_t mask16(bytes16 flags) {
#if defined(__x86_64__)
  return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(flags)));
#else
  // Keep bit i in byte i; one multiplication adds the eight bytes of each half into its top
  // byte, and with each bit in its own place nothing carries.
  std::uint64_t half[2];
  std::memcpy(half, &flags, sizeof half);
  constexpr std::uint64_t bit_of_byte = 0x8040201008040201;
  constexpr std::uint64_t sum_bytes = 0x0101010101010101;
  return static_cast<std::uint32_t>(((half[0] & bit_of_byte) * sum_bytes) >> 56 |
                                    ((half[1] & bit_of_byte) * sum_bytes) >> 56 << 8);
#endif
}

// Bit i set when test marks p[i], for the 64 bytes at p; test maps 16 bytes to their flags.
template <class Test>
std::uint64_t mask64(const char* p, Test test) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i)
    mask |= std::uint64_t{mask16(test(load16(p + 16 * i)))} << (16 * i);
  return mask;
}

}  // namespace common
