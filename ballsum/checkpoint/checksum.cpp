#include "ballsum/checkpoint/checksum.hpp"

#include <array>
#include <cstring>

namespace ballsum {
namespace {

// Tables for eight bytes at a time ("slicing by 8"): table[0] is the byte-at-a-time table of
// the reflected polynomial 0x82F63B78, and table[t][b] the CRC of byte b followed by t zeros.
using tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr tables make_tables() {
  tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78U : 0);
    t[0][b] = crc;
  }
  for (std::size_t i = 1; i < 8; ++i) {
    for (std::size_t b = 0; b < 256; ++b)
      t[i][b] = (t[i - 1][b] >> 8) ^ t[0][t[i - 1][b] & 0xff];
  }
  return t;
}

constexpr tables table = make_tables();

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);  // little-endian, as the build requires
    word ^= crc;
    crc = table[7][word & 0xff] ^ table[6][(word >> 8) & 0xff] ^ table[5][(word >> 16) & 0xff] ^
          table[4][(word >> 24) & 0xff] ^ table[3][(word >> 32) & 0xff] ^
          table[2][(word >> 40) & 0xff] ^ table[1][(word >> 48) & 0xff] ^ table[0][word >> 56];
  }
  for (; size > 0; --size, ++p)
    crc = (crc >> 8) ^ table[0][(crc ^ *p) & 0xff];
  return ~crc;
}

}  // namespace ballsum
