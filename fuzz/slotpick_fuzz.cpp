// slotpick on any bytes, with each tier of the reader, held to the plain allocation over the
// values the standard stream reads. The second byte's low bits lower the budget of dense
// counters, so that the move from sparse to dense counters is reached too.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/check.hpp"
#include "slotpick/tests/oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t budgets[] = {0, 64, slotpick::default_dense_budget, 1 << 10};
  std::istringstream stream(input);
  std::int32_t q = 0;
  std::int32_t n = 0;
  std::int32_t v = 0;
  bool valid = static_cast<bool>(stream >> q >> n >> v) && n >= 0;
  slotpick::oracle::requests requests;
  for (std::int32_t i = 0; valid && i < q; ++i) {
    std::int32_t a = 0;
    std::int32_t b = 0;
    valid = static_cast<bool>(stream >> a >> b) && a >= 1 && a <= n && b >= 1 && b <= n;
    requests.emplace_back(a, b);
  }
  for (const common::simd::tier tier : fuzz::tiers()) {
    const common::simd::scoped_tier use(tier);
    // Small blocks reach every refill; the default block lets the reader take many numbers
    // at a time.
    common::reader in(input, size % 3 == 0 ? common::reader::default_block : size % 11 + 1);
    const auto served = slotpick::solve(in, {.dense_budget = budgets[size > 1 ? data[1] % 4 : 2]});
    fuzz::require(served.ok() == valid, "an answer exactly where the stream reads one", input);
    if (valid) {
      fuzz::require(served.value() == slotpick::oracle::allocate(v, requests).served,
                    "the counts of the plain allocation", input);
    }
  }
  return 0;
}
