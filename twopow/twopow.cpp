#include "twopow/twopow.hpp"

#include "common/modulus.hpp"

namespace twopow {
namespace {

// base, result < m < 2^30, so every product stays below 2^60.
std::int64_t power_of_two(std::int64_t exponent) {
  std::int64_t result = 1;
  std::int64_t base = 2;
  for (; exponent > 0; exponent >>= 1) {
    if ((exponent & 1) != 0) result = result * base % common::m;
    base = base * base % common::m;
  }
  return result;
}

}  // namespace

std::int64_t value(std::int32_t n) {
  if (n == 2) return 1;
  // Tested before n - 3 is formed: for n within 3 of the smallest 32-bit value it would not
  // be representable, and every such n is <= 3 anyway.
  if (n <= 3) return n;
  return std::int64_t{n} % common::m * power_of_two(n - 3) % common::m;
}

common::result<std::int64_t> solve(common::reader& in) {
  std::int32_t n = 0;
  if (const auto status = in.read_integer(n); status != common::read_status::ok) {
    return common::failure{in.describe(status, "n")};
  }
  return value(n);
}

}  // namespace twopow
