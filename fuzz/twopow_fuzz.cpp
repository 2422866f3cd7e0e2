// twopow on any bytes, held to the doubling loop where it is short.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/modulus.hpp"
#include "twopow/tests/doubling.hpp"
#include "twopow/twopow.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  common::reader in(input, size % 5 + 1);
  const auto answer = twopow::solve(in);
  std::istringstream stream(input);
  std::int32_t n = 0;
  const bool readable = static_cast<bool>(stream >> n);
  if (answer.ok() != readable) __builtin_trap();
  if (!readable) return 0;
  if (n <= 100'000 && answer.value() != twopow::oracle::doubling_loop(n)) __builtin_trap();
  if (n >= 4 && (answer.value() < 0 || answer.value() >= common::m)) __builtin_trap();
  return 0;
}
