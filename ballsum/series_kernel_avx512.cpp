// The AVX-512 sweep: 64-byte vectors, eight per array of sums (32 registers). Only the functions
// inside the region use AVX-512 (see common/simd.hpp).
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "ballsum/series_kernel.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_AVX512_FEATURES)
namespace ballsum::kernel {
namespace {

#include "ballsum/series_kernel.inl"

}  // namespace

void sweep_avx512(const sweep_range& r) {
  sweep_rows<64, 8>(r);
}

}  // namespace ballsum::kernel
TIER_REGION_END
