#pragma once

// Tests that run once for each tier of the vector kernels (see common/simd.hpp): the tier
// is the parameter, in use for the whole test; a tier this processor does not run is
// reported as skipped, by name.
//
//   class Reading : public testing_support::each_tier {};
//   TEST_P(Reading, ...) { ... }
//   INSTANTIATE_EACH_TIER(Reading);

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "common/simd.hpp"

namespace common::simd {
// Shown by name in test output.
inline void PrintTo(tier t, std::ostream* out) {
  *out << name(t);
}
}  // namespace common::simd

namespace testing_support {

class each_tier : public ::testing::TestWithParam<common::simd::tier> {
 protected:
  void SetUp() override {
    if (!common::simd::supported(GetParam())) {
      GTEST_SKIP() << "this processor does not run the " << common::simd::name(GetParam())
                   << " tier";
    }
    tier_.emplace(GetParam());
  }
  void TearDown() override { tier_.reset(); }

 private:
  std::optional<common::simd::scoped_tier> tier_;
};

// "AVX-512" -> "AVX512": test names take letters, digits and underscores.
inline std::string tier_test_name(const ::testing::TestParamInfo<common::simd::tier>& info) {
  std::string name;
  for (const char c : common::simd::name(info.param)) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
  }
  return name;
}

}  // namespace testing_support

#define INSTANTIATE_EACH_TIER(suite)                                                               \
  INSTANTIATE_TEST_SUITE_P(                                                                        \
      Tiers, suite,                                                                                \
      ::testing::ValuesIn(common::simd::built_tiers().begin(), common::simd::built_tiers().end()), \
      testing_support::tier_test_name)
