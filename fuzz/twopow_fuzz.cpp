// twopow on any bytes, held to the doubling loop where it is short.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/modulus.hpp"
#include "fuzz/check.hpp"
#include "twopow/tests/oracle.hpp"
#include "twopow/twopow.hpp"

// One 32-bit n is read both by twopow::solve and by the standard stream; the two must agree on
// whether it is readable, and only then is the answer itself checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Blocks hold 1 to 5 bytes, so longer numbers cross a refill.
  common::reader in(input, size % 5 + 1);
  const auto answer = twopow::solve(in);
  std::istringstream stream(input);
  std::int32_t n = 0;
  const bool readable = static_cast<bool>(stream >> n);
  fuzz::require(answer.ok() == readable, "an answer exactly where the stream reads n", input);
  if (!readable) return 0;
  // Negative n passes this test too, so the oracle must take it.
  if (n <= 100'000) {
    fuzz::require(answer.value() == twopow::oracle::doubling_loop(n),
                  "the same answer as the doubling loop", input);
  }
  if (n >= 4) {
    fuzz::require(answer.value() >= 0 && answer.value() < common::m, "the answer lies in 0 ... m-1",
                  input);
  }
  return 0;
}
