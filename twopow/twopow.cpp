#include "twopow/twopow.hpp"

#include "common/modulus.hpp"

namespace twopow {

std::int64_t value(std::int32_t n) {
  if (n == 2) return 1;
  // Tested before n - 3 is formed: for n within 3 of the smallest 32-bit value it would not
  // be representable, and every such n is <= 3 anyway.
  if (n <= 3) return n;
  // n % m < m and 2^(n-3) mod m < m, so the product stays below 2^60.
  const auto power =
      static_cast<std::int64_t>(common::pow_mod(2, static_cast<std::uint64_t>(n - 3)));
  return std::int64_t{n} % common::m * power % common::m;
}

common::result<std::int64_t> solve(common::reader& in) {
  std::int32_t n = 0;
  if (const auto status = in.read_integer(n); status != common::read_status::ok) {
    return common::failure{in.describe(status, "n")};
  }
  return value(n);
}

}  // namespace twopow
