#pragma once

// CRC-32C (Castagnoli), as iSCSI, ext4 and Btrfs check their blocks with: the checkpoint's
// blocks of coefficients and its record carry one each.

#include <cstddef>
#include <cstdint>

namespace ballsum {

// The CRC-32C of `size` bytes at `data`, continued from `crc` (0 to begin): crc32c of a
// whole equals crc32c of its second part continued from that of its first.
std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace ballsum
