// The tier a run uses: the best one this processor has. On CI's emulated processors,
// .ci/emulated-tests also names the tier that processor must get (EXPECTED_TIER).
#include "common/simd.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace simd = common::simd;

TEST(Tiers, TheBestSupportedTierRuns) {
  const auto tiers = simd::built_tiers();
  ASSERT_FALSE(tiers.empty());
  EXPECT_EQ(tiers.front(), simd::tier::portable);
  EXPECT_TRUE(simd::supported(simd::tier::portable));
  const simd::tier running = simd::active();
  EXPECT_TRUE(simd::supported(running));
  bool past_running = false;
  for (const simd::tier t : tiers) {
    if (past_running) {
      EXPECT_FALSE(simd::supported(t))
          << simd::name(t) << " is supported, yet " << simd::name(running) << " runs";
    }
    past_running = past_running || t == running;
  }
  if (const char* expected = std::getenv("EXPECTED_TIER")) {
    EXPECT_EQ(simd::name(running), std::string_view(expected));
  }
}

// A feature that no probe knows would keep its tier from ever running, silently.
TEST(Tiers, EveryFeatureCanBeAskedFor) {
  for (const simd::tier t : simd::built_tiers())
    EXPECT_EQ(simd::unprobed_feature(t), "") << simd::name(t);
}
