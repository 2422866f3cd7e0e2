// The intrinsics that the tests' SIMDe build writes itself (common/testing/simde/immintrin.h),
// on random lanes and masks: against the processor's own where it has the AVX-512 tier, and
// against the same operations made of SIMDe's intrinsics everywhere.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "common/simd.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(HAVE_SIMDE_FORMS)
#include "common/testing/simde/shim_checks.hpp"

namespace {

#if defined(__x86_64__)
// The lambdas in this region run AVX-512 instructions directly, and a processor without them would
// stop with an illegal instruction. So they may be called only after simd::supported has said yes,
// as MatchTheProcessorsOwn does.
TIER_REGION_BEGIN(TIER_FEATURES_avx512)
simde_checks::shims processors_own() {
  // The entries fill the fields of shims by position, not by name, so their order has to follow
  // the type's.
  return {
      [](std::uint8_t k, const std::uint32_t* in, std::uint64_t* out) {
        _mm512_storeu_si512(out, _mm512_maskz_cvtepu32_epi64(
                                     k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
      },
      [](std::uint8_t k, const std::uint64_t* in, std::uint32_t* out) {
        // Lanes whose bit in k is clear are not written and keep what out held, so the caller must
        // fill out beforehand. Lanes that are written get the low 32 bits of their 64.
        _mm512_mask_cvtepi64_storeu_epi32(out, k, _mm512_loadu_si512(in));
      },
      [](const std::uint64_t* a, const std::uint64_t* b) {
        // Bit i is set where a[i] < b[i], unsigned: a lane of all ones is the largest value here,
        // not -1.
        return static_cast<std::uint8_t>(
            _mm512_cmplt_epu64_mask(_mm512_loadu_si512(a), _mm512_loadu_si512(b)));
      },
      [](std::uint16_t k, const std::uint32_t* in, std::uint32_t* out) {
        _mm512_mask_storeu_epi32(out, k, _mm512_loadu_si512(in));
      },
      [](std::uint64_t k, const std::uint8_t* in, std::uint8_t* out) {
        // The chosen bytes move down to the low end in order and the rest become zero: k = 0b1010
        // puts bytes 1 and 3 at places 0 and 1, then 62 zeros.
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(k, _mm512_loadu_si512(in)));
      },
      [](std::uint32_t x, unsigned n) { return static_cast<std::uint32_t>(_bzhi_u32(x, n)); },
      [](std::uint64_t x, unsigned n) { return static_cast<std::uint64_t>(_bzhi_u64(x, n)); },
      [](std::uint64_t source, std::uint64_t mask) {
        // The low bits of source go, in order, to the places set in mask: source 0b01 with mask
        // 0b1010 gives 0b0010.
        return static_cast<std::uint64_t>(_pdep_u64(source, mask));
      },
  };
}
TIER_REGION_END
#endif

// Random lanes (a quarter of them equal across a and b, or at the ends of their range) and
// masks, each shim against `reference`.
void expect_same(const simde_checks::shims& reference, const std::string& what) {
  const simde_checks::shims shim = simde_checks::written();
  // The seed is fixed, so a failure's round number finds the same input again on the next run.
  std::mt19937_64 random(41);
  const auto value = [&] {
    const std::uint64_t pick = random();
    // The value is a second draw: pick itself can no longer end in the bits 000 or 001 here, which
    // would leave those values out.
    return pick % 8 == 0 ? 0 : pick % 8 == 1 ? ~std::uint64_t{0} : random();
  };
  for (int round = 0; round < 20000; ++round) {
    // One mask serves every operation; the narrower ones take its low 8 or 16 bits, and zero and
    // all ones stay so at each width.
    const std::uint64_t k = value();
    std::array<std::uint64_t, 8> a;
    std::array<std::uint64_t, 8> b;
    for (std::size_t i = 0; i < 8; ++i) {
      a[i] = value();
      // Two random 64-bit lanes would hardly ever be equal, and equality is where a strict
      // comparison could go wrong.
      b[i] = random() % 4 == 0 ? a[i] : value();
    }
    std::array<std::uint32_t, 16> words;
    std::array<std::uint8_t, 64> bytes;
    std::memcpy(words.data(), a.data(), sizeof words);
    std::memcpy(bytes.data(), b.data(), sizeof bytes);
    const std::string where = what + ", round " + std::to_string(round);

    std::array<std::uint64_t, 8> wide_shim;
    std::array<std::uint64_t, 8> wide_reference;
    shim.maskz_cvtepu32_epi64(static_cast<std::uint8_t>(k), words.data(), wide_shim.data());
    reference.maskz_cvtepu32_epi64(static_cast<std::uint8_t>(k), words.data(),
                                   wide_reference.data());
    ASSERT_EQ(wide_shim, wide_reference) << "maskz_cvtepu32_epi64, " << where;

    std::array<std::uint32_t, 8> narrow_shim;
    std::array<std::uint32_t, 8> narrow_reference;
    // Both destinations start alike, so a shim that touches a lane it was not given shows up as a
    // difference.
    std::memcpy(narrow_shim.data(), b.data(), sizeof narrow_shim);  // what the memory held
    narrow_reference = narrow_shim;
    shim.mask_cvtepi64_storeu_epi32(static_cast<std::uint8_t>(k), a.data(), narrow_shim.data());
    reference.mask_cvtepi64_storeu_epi32(static_cast<std::uint8_t>(k), a.data(),
                                         narrow_reference.data());
    ASSERT_EQ(narrow_shim, narrow_reference) << "mask_cvtepi64_storeu_epi32, " << where;

    ASSERT_EQ(shim.cmplt_epu64_mask(a.data(), b.data()),
              reference.cmplt_epu64_mask(a.data(), b.data()))
        << "cmplt_epu64_mask, " << where;

    std::array<std::uint32_t, 16> stored_shim;
    std::memcpy(stored_shim.data(), b.data(), sizeof stored_shim);
    std::array<std::uint32_t, 16> stored_reference = stored_shim;
    shim.mask_storeu_epi32(static_cast<std::uint16_t>(k), words.data(), stored_shim.data());
    reference.mask_storeu_epi32(static_cast<std::uint16_t>(k), words.data(),
                                stored_reference.data());
    ASSERT_EQ(stored_shim, stored_reference) << "mask_storeu_epi32, " << where;

    std::array<std::uint8_t, 64> packed_shim;
    std::array<std::uint8_t, 64> packed_reference;
    shim.maskz_compress_epi8(k, bytes.data(), packed_shim.data());
    reference.maskz_compress_epi8(k, bytes.data(), packed_reference.data());
    ASSERT_EQ(packed_shim, packed_reference) << "maskz_compress_epi8, " << where;

    // With n at or past the operand's width the value stays whole; n = 261 acts as 5.
    const auto n = static_cast<unsigned>(random() % 300);  // past 255: only the low byte counts
    ASSERT_EQ(shim.bzhi_u32(static_cast<std::uint32_t>(a[0]), n),
              reference.bzhi_u32(static_cast<std::uint32_t>(a[0]), n))
        << "bzhi_u32 of " << n << ", " << where;
    ASSERT_EQ(shim.bzhi_u64(a[1], n), reference.bzhi_u64(a[1], n))
        << "bzhi_u64 of " << n << ", " << where;
    ASSERT_EQ(shim.pdep_u64(a[2], b[2]), reference.pdep_u64(a[2], b[2])) << "pdep_u64, " << where;
  }
}

TEST(SimdeShims, MatchTheProcessorsOwn) {
#if defined(__x86_64__)
  // GTEST_SKIP returns from the test, so the call below is not reached without the tier.
  if (!common::simd::supported(common::simd::tier::avx512)) {
    GTEST_SKIP() << "this processor does not run the AVX-512 tier";
  }
  expect_same(processors_own(), "against the processor's own");
#else
  GTEST_SKIP() << "not an x86-64 processor";
#endif
}

// This needs no AVX-512, so the shims are still checked where the test above skips.
TEST(SimdeShims, MatchSimdesNeighbours) {
  expect_same(simde_checks::neighbours(), "against SIMDe's neighbours");
}

}  // namespace

#else

// Without SIMDe there is nothing to compare; the test keeps its name and reports a skip instead of
// vanishing from the results.
TEST(SimdeShims, MatchTheProcessorsOwn) {
  GTEST_SKIP() << "SIMDe (libsimde-dev) was not found when the build was configured";
}

#endif
