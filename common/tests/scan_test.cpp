// The scan units behind the reader (common/scan/): eight digits at a time, and the loops of
// every tier that take many plain numbers at once, each against a plain reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/reader.hpp"
#include "common/scan/digits.hpp"
#include "common/scan/plain_scan.hpp"
#include "common/testing/tiers.hpp"

#if defined(HAVE_SIMDE_FORMS)
namespace common::plain_scan {
// The units of the tiers past the portable one built through SIMDe (cmake/simde.cmake).
#define COMMON_SIMDE_SCAN(id, name, features, width, emulated)                                \
  std::size_t scan_##id##_through_simde(const char*& pos, const char* end, std::int32_t* out, \
                                        std::size_t count);
COMMON_SIMD_SIMDE_TIERS(COMMON_SIMDE_SCAN)
#undef COMMON_SIMDE_SCAN
}  // namespace common::plain_scan
#endif

namespace {

// A tier's name as test names take it: "AVX-512" as "AVX512".
std::string without_dash(std::string_view name) {
  std::string text;
  for (const char c : name) {
    if (c != '-') text += c;
  }
  return text;
}

using common::read_status;

// Eight bytes at a time against one byte at a time, over digits mixed with every other byte.
TEST(LeadingDigits, MatchesAByteByByteScan) {
  std::mt19937 random(8);
  for (int round = 0; round < 200000; ++round) {
    char bytes[8];
    for (char& b : bytes) {
      const auto pick = random();
      b = static_cast<char>(pick % 4 == 0 ? (pick >> 8) % 256 : '0' + (pick >> 8) % 10);
    }
    unsigned count = 0;
    std::uint64_t value = 0;
    while (count < 8 && bytes[count] >= '0' && bytes[count] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(bytes[count++] - '0');
    }
    std::uint64_t got = 0;
    ASSERT_EQ(common::leading_digits(bytes, got), count) << std::string(bytes, 8);
    if (count > 0) {
      ASSERT_EQ(got, value) << std::string(bytes, 8);
    }
  }
}

class PlainIntegers : public testing_support::each_tier {};

// The many-at-a-time path against read_integer alone (the loop it replaces), on random
// token streams: plain numbers of every length, runs of whitespace, signs, other bytes,
// tokens across refills. Both readers must give the same values and stop at the same place.
TEST_P(PlainIntegers, MatchOneAtATimeReading) {
  std::mt19937 random(10);
  const char* const pieces[] = {" ", "\n", "\t \r", "-", "+", "x", "0", "00000000012"};
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const int tokens = static_cast<int>(random() % 200);
    for (int t = 0; t < tokens; ++t) {
      if (random() % 8 == 0) input += pieces[random() % 8];
      const int digits = static_cast<int>(random() % 11) + 1;
      for (int d = 0; d < digits; ++d)
        input += static_cast<char>('0' + random() % 10);
      input += random() % 4 == 0 ? "\n" : " ";
    }
    const std::size_t block = random() % 2 == 0 ? random() % 40 + 1 : common::reader::default_block;
    common::reader plain(input, block);
    common::reader batch(input, block);
    for (;;) {
      std::int32_t values[7];
      const std::size_t got = batch.read_plain_integers(values, 1 + random() % 7);
      for (std::size_t i = 0; i < got; ++i) {
        std::int32_t expected = 0;
        ASSERT_EQ(plain.read_integer(expected), read_status::ok) << input;
        ASSERT_EQ(values[i], expected) << input;
      }
      ASSERT_EQ(batch.offset(), plain.offset()) << input;
      std::int32_t a = 0;
      std::int32_t b = 0;
      const read_status status = batch.read_integer(a);
      ASSERT_EQ(plain.read_integer(b), status) << input;
      if (status != read_status::ok) break;
      ASSERT_EQ(a, b) << input;
    }
  }
}

using scan_function = std::size_t (*)(const char*&, const char*, std::int32_t*, std::size_t);

// One form of the loops: a tier's own (run where the processor has the tier), or a tier's unit
// built through SIMDe's portable intrinsics (on any processor: cmake/simde.cmake).
struct scan_form {
  std::string name;  // as the test's name shows it
  scan_function scan;
  std::optional<common::simd::tier> native;
  std::string missing;  // why it cannot run in this build, if it cannot
};

void PrintTo(const scan_form& form, std::ostream* out) {
  *out << form.name;
}

std::vector<scan_form> scan_forms() {
  std::vector<scan_form> forms;
  // Each tier's own; then every tier past the portable one through SIMDe.
#define COMMON_NATIVE_FORM(id, name, features, width, emulated)                   \
  forms.push_back({without_dash(name) + "_native", common::plain_scan::scan_##id, \
                   common::simd::tier::id, ""});
  COMMON_SIMD_TIERS(COMMON_NATIVE_FORM)
#undef COMMON_NATIVE_FORM
#if defined(HAVE_SIMDE_FORMS)
#define COMMON_SIMDE_FORM(id, name, features, width, emulated)    \
  forms.push_back({without_dash(name) + "_through_SIMDe",         \
                   common::plain_scan::scan_##id##_through_simde, \
                   {},                                            \
                   ""});
#else
#define COMMON_SIMDE_FORM(id, name, features, width, emulated) \
  forms.push_back({without_dash(name) + "_through_SIMDe",      \
                   nullptr,                                    \
                   {},                                         \
                   "SIMDe (libsimde-dev) was not found when the build was configured"});
#endif
  COMMON_SIMD_SIMDE_TIERS(COMMON_SIMDE_FORM)
#undef COMMON_SIMDE_FORM
  return forms;
}

class ScanForms : public testing::TestWithParam<scan_form> {
 protected:
  void SetUp() override {
    const scan_form& form = GetParam();
    if (!form.missing.empty()) GTEST_SKIP() << form.missing;
    if (form.native && !common::simd::supported(*form.native)) {
      GTEST_SKIP() << "this processor does not run the " << common::simd::name(*form.native)
                   << " tier";
    }
  }
};

// The plain token after the whitespace at p (see read_plain_integers), if there is one: 1 to
// 9 digits, then a whitespace byte, all before `end`.
struct plain_token {
  bool plain = false;
  std::int32_t value = 0;
  const char* end = nullptr;  // the byte after it
};

plain_token next_plain_token(const char* p, const char* end) {
  while (p != end && common::is_space(*p))
    ++p;
  plain_token token;
  const char* const first = p;
  std::int64_t value = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    if (p - first < 9) value = value * 10 + (*p - '0');
  }
  const auto length = p - first;
  if (length == 0 || length > 9 || p == end || !common::is_space(*p)) return token;
  return {true, static_cast<std::int32_t>(value), p};
}

// Each form of the loop behind read_plain_integers, against a plain reading of the same bytes
// (each tier's own where the processor has it, and the tiers' units through SIMDe): each call
// takes the next plain tokens, with their values, and stops short of `count` only before a
// token that is not plain or near the end (a token whose end lies within the last window).
// Random streams as above, with runs of 9 and 10 digits, signs and other bytes, read in calls
// of random size.
TEST_P(ScanForms, TheLoopTakesThePlainTokens) {
  const scan_function scan = GetParam().scan;
  const std::string_view name = GetParam().name;
  std::mt19937 random(11);
  const char* const pieces[] = {" ", "\n", "\t \r", "-", "+", "x", "0", "\xb0", "1234567890"};
  for (int round = 0; round < 3000; ++round) {
    // Half the streams are clean (digits and whitespace, up to 8 digits, now and then 9), the
    // common case the loops take many at a time; the others mix in everything else.
    const bool clean = round % 2 == 0;
    std::string input;
    const int tokens = static_cast<int>(random() % (round % 3 == 0 ? 1500 : 300));
    for (int t = 0; t < tokens; ++t) {
      if (!clean && random() % 16 == 0) input += pieces[random() % 9];
      const int digits = clean ? (random() % 50 == 0 ? 9 : static_cast<int>(random() % 8) + 1)
                               : static_cast<int>(random() % 10) + 1;
      for (int d = 0; d < digits; ++d)
        input += static_cast<char>('0' + random() % 10);
      input += random() % 4 == 0 ? "\n" : " ";
    }
    // Exactly the bytes the loop may read, so that AddressSanitizer reports any other: the
    // lookbehind before the start (zeros, no digits), the input, nothing after it.
    const std::size_t size = common::plain_scan::lookbehind + input.size();
    const auto bytes = std::make_unique<char[]>(size);
    std::copy(input.begin(), input.end(), bytes.get() + common::plain_scan::lookbehind);
    const char* const end = bytes.get() + size;
    const char* at = bytes.get() + common::plain_scan::lookbehind;
    for (;;) {
      // Calls of up to 700 tokens: more than the listing loops take before converting.
      std::int32_t got[700];
      const std::size_t want = 1 + random() % (random() % 2 == 0 ? 100 : 700);
      const char* p = at;
      const std::size_t n = scan(at, end, got, want);
      ASSERT_LE(n, want) << name << ": " << input;
      for (std::size_t i = 0; i < n; ++i) {
        const plain_token token = next_plain_token(p, end);
        ASSERT_TRUE(token.plain) << name << ", token " << i << ": " << input;
        ASSERT_EQ(got[i], token.value) << name << ", token " << i << ": " << input;
        p = token.end;
      }
      ASSERT_EQ(at, p) << name << ": " << input;
      if (n < want) {
        const plain_token token = next_plain_token(p, end);
        ASSERT_TRUE(!token.plain ||
                    end - token.end <= static_cast<std::ptrdiff_t>(common::plain_scan::window))
            << name << " stopped before " << std::string(p, token.end) << ": " << input;
        break;
      }
    }
  }
}

INSTANTIATE_EACH_TIER(PlainIntegers);
INSTANTIATE_TEST_SUITE_P(Forms, ScanForms, testing::ValuesIn(scan_forms()),
                         [](const auto& form) { return form.param.name; });

}  // namespace
