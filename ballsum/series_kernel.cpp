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

// 8 vectors per array of sums: AArch64 keeps them in its 32 registers; the x86-64 baseline,
// with 16, spills a few, which costs little next to AVX2 and AVX-512 on such processors.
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
