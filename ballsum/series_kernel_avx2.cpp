// The AVX2 sweep: 32-byte vectors, four per array of sums (16 registers). Only the functions inside
// the region use AVX2 (see common/simd.hpp).
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "ballsum/series_kernel.hpp"
#include "common/simd.hpp"

TIER_REGION_BEGIN(TIER_AVX2_FEATURES)
namespace ballsum::kernel {
namespace {

#include "ballsum/series_kernel.inl"

}  // namespace

void sweep_avx2(const sweep_range& r) {
  sweep_rows<32, 4>(r);
}

}  // namespace ballsum::kernel
TIER_REGION_END
