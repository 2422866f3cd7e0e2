// slotpick on any bytes, held to a plain allocation over the values the standard stream reads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "slotpick/slotpick.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  common::reader in(input, size % 11 + 1);
  const auto served = slotpick::solve(in);

  std::istringstream stream(input);
  std::int32_t q = 0;
  std::int32_t n = 0;
  std::int32_t v = 0;
  bool valid = static_cast<bool>(stream >> q >> n >> v) && n >= 0;
  std::map<std::int32_t, std::int64_t> taken;  // only the slots named
  slotpick::counts expected;
  for (std::int32_t i = 0; valid && i < q; ++i) {
    std::int32_t a = 0;
    std::int32_t b = 0;
    valid = static_cast<bool>(stream >> a >> b) && a >= 1 && a <= n && b >= 1 && b <= n;
    if (!valid) break;
    if (taken[a] < v) {
      ++taken[a];
      ++expected.first;
    } else if (taken[b] < v) {
      ++taken[b];
      ++expected.second;
    }
  }
  if (served.ok() != valid) __builtin_trap();
  if (valid && !(served.value() == expected)) __builtin_trap();
  return 0;
}
