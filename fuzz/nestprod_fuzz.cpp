// nestprod on any bytes, held to the explicit tree of the token the standard stream reads.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/check.hpp"
#include "nestprod/nestprod.hpp"
#include "nestprod/tests/oracle.hpp"

// Each input is read twice: the standard stream extracts a token for the oracle's tree, and
// nestprod::solve reads the same bytes through the shared reader. The oracle's kind of outcome
// then decides what solve must return: a value, a stray character's position or a range error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(input);
  std::int32_t count = 0;
  std::string token;
  const bool has_count = static_cast<bool>(stream >> count);
  // Without a count the token stays empty, as solve then answers 1 without reading the string.
  if (has_count) stream >> token;

  // Even sizes give blocks of 1 to 13 bytes, so 28 gives 28 % 13 + 1 = 3.
  common::reader in(input, size % 2 == 0 ? size % 13 + 1 : common::reader::default_block);
  const auto value = nestprod::solve(in);
  const auto expected = nestprod::oracle::evaluate(token);
  switch (expected.kind) {
    case nestprod::oracle::outcome::value:
      fuzz::require(value.ok() && value.value() == expected.value, "the value of the explicit tree",
                    input);
      break;
    case nestprod::oracle::outcome::stray:
      fuzz::require(
          !value.ok() && value.error().find(" at character " + std::to_string(expected.stray_at) +
                                            " ") != std::string::npos,
          "an error at the character that closes no pair", input);
      break;
    case nestprod::oracle::outcome::too_large:
      // rfind from position 0 matches only at the start of the message.
      fuzz::require(!value.ok() && value.error().rfind("the value exceeds", 0) == 0,
                    "an error for a value beyond 64 bits", input);
      break;
  }
  return 0;
}
