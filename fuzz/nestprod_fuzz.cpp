// nestprod on any bytes, held to the explicit tree of the token the standard stream reads.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "nestprod/nestprod.hpp"
#include "nestprod/tests/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(input);
  std::int32_t count = 0;
  std::string token;
  const bool has_count = static_cast<bool>(stream >> count);
  if (has_count) stream >> token;

  common::reader in(input, size % 13 + 1);
  const auto value = nestprod::solve(in);
  const auto expected = nestprod::oracle::evaluate(token);
  switch (expected.kind) {
    case nestprod::oracle::outcome::value:
      if (!value.ok() || value.value() != expected.value) __builtin_trap();
      break;
    case nestprod::oracle::outcome::stray:
      if (value.ok()) __builtin_trap();
      if (value.error().find(" at character " + std::to_string(expected.stray_at) + " ") ==
          std::string::npos) {
        __builtin_trap();
      }
      break;
    case nestprod::oracle::outcome::too_large:
      if (value.ok() || value.error().rfind("the value exceeds", 0) != 0) __builtin_trap();
      break;
  }
  return 0;
}
