// The portable loop (any processor), and the choice among the tiers' loops.
#include "common/scan/plain_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "common/scan/byte_classes.hpp"
#include "common/scan/digits.hpp"

namespace common::plain_scan {
namespace {

#include "common/scan/plain_scan_walk.inl"

// Classification in 16-byte vectors; each token converted on its own, eight digits at a
// time in a 64-bit word.
struct portable {
  static byte_classes classify(const char* w) { return classify_portable(w); }
  static void convert_ends(const char** at, std::size_t k, std::int32_t* out) {
    for (std::size_t i = 0; i < k; ++i)
      out[i] = static_cast<std::int32_t>(value_ending_at(at[i]));  // < 10^8
  }
};

}  // namespace

std::size_t scan_portable(const char*& pos, const char* end, std::int32_t* out, std::size_t count) {
  return walk<portable>(pos, end, out, count);
}

std::size_t scan(simd::tier t, const char*& pos, const char* end, std::int32_t* out,
                 std::size_t count) {
  assert(simd::supported(t));
  using scan_function = std::size_t (*)(const char*&, const char*, std::int32_t*, std::size_t);
  // With AVX2, four numbers are converted at once; measured on AMD EPYC (Zen 4), that halves
  // the time a token takes. With AVX-512 eight are, and no step is taken per token.
  static constexpr std::array scans = {
#define COMMON_SCAN_FORM(id, name, features, width, emulated) \
  simd::form<scan_function>{simd::tier::id, scan_##id},
      COMMON_SIMD_TIERS(COMMON_SCAN_FORM)
#undef COMMON_SCAN_FORM
  };
  return simd::pick(scans, t)(pos, end, out, count);
}

}  // namespace common::plain_scan
