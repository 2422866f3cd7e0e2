/*
 * Tests whether a modulus is usable and cuts a sum over a large theta power to at most three sums
 * over a power below p. split_exponent only asserts the range of p, so prime_problem is the check
 * that reports a bad one; shifts then turns the split's weights into targets. No state is shared.
 */
#include "ballsum/arithmetic/exponent.hpp"

#include <cassert>

#include "ballsum/arithmetic/modular.hpp"

namespace ballsum {

// Miller-Rabin with the bases 2, 3, 5 and 7, which no composite below 3,215,031,751 passes;
// the products below (each factor below p < 2^32) fit 64 bits.
bool is_prime(std::uint64_t p) {
  if (p < 2) return false;
  for (const std::uint64_t small : {2, 3, 5, 7}) {
    // Also leaves p odd and above 7, so p - 1 is even and no witness is 0 modulo p.
    if (p % small == 0) return p == small;
  }
  const auto mul = [p](std::uint64_t x, std::uint64_t y) { return x * y % p; };
  std::uint64_t odd = p - 1;
  unsigned twos = 0;
  for (; odd % 2 == 0; odd /= 2)
    ++twos;
  for (const std::uint64_t witness : {2, 3, 5, 7}) {
    std::uint64_t x = 1;
    for (std::uint64_t base = witness, e = odd; e != 0; e >>= 1, base = mul(base, base)) {
      if ((e & 1) != 0) x = mul(x, base);
    }
    bool composite = x != 1 && x != p - 1;
    for (unsigned i = 1; i < twos && composite; ++i) {
      x = mul(x, x);
      composite = x != p - 1;
    }
    if (composite) return false;
  }
  return true;
}

std::optional<std::string> prime_problem(std::uint64_t p, std::uint64_t big_k) {
  // The range tests come first, keeping is_prime's products within 64 bits.
  if (p < 3 || p >= (std::uint64_t{1} << 30) || !is_prime(p)) {
    return "the modulus " + std::to_string(p) + " is not an odd prime below 2^30";
  }
  if (big_k >= 3 * p) {
    return "the modulus " + std::to_string(p) + " is too small for k*k = " + std::to_string(big_k) +
           " (k*k must be below three times it)";
  }
  return std::nullopt;
}

exponent_split split_exponent(std::int64_t n, std::uint64_t p) {
  assert(n >= 1 && p >= 3 && p < (std::uint64_t{1} << 30));
  const modular mod(p);
  const auto e = static_cast<std::uint64_t>(n - 1);
  const std::uint64_t a = mod.reduce(e / p);
  const std::uint64_t once = mod.reduce(2 * a);
  // Adding p before taking 1 avoids unsigned wrap at a = 0. For n = 12, p = 5: b = 1, a = 2, once
  // = 4, twice = 4.
  return {e % p, a, mod.reduce(static_cast<std::uint64_t>(n)), once,
          mod.mul(once, mod.reduce(a + p - 1))};
}

std::vector<shift> shifts(std::uint64_t big_j, std::uint64_t p, const exponent_split& e) {
  std::vector<shift> list;
  const std::uint64_t weights[] = {1, e.once, e.twice};
  // The bound keeps the unsigned subtraction from wrapping: big_j = 7, p = 5 stops after targets 7
  // and 2.
  for (std::uint64_t times = 0; times < 3 && times * p <= big_j; ++times) {
    if (weights[times] != 0) list.push_back({big_j - times * p, weights[times]});
  }
  return list;
}

}  // namespace ballsum
