// The portable sweep (any processor: 16-byte vectors), and the choice among the tiers'.
#include "ballsum/series_kernel.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace ballsum::kernel {
namespace {

#include "ballsum/series_kernel.inl"

}  // namespace

// 4 vectors per array of sums: with the widened sums, 12 registers, which the x86-64 baseline's
// 16 and AArch64's 32 hold.
void sweep_portable(const sweep_range& r) {
  sweep_rows<16, 4>(r);
}

sweep_function sweep_for(common::simd::tier t) {
  switch (t) {
    case common::simd::tier::portable:
      break;
#if defined(__x86_64__)
    case common::simd::tier::avx2:
      return sweep_avx2;
    case common::simd::tier::avx512:
      return sweep_avx512;
#endif
  }
  return sweep_portable;
}

}  // namespace ballsum::kernel
