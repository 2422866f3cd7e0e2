#pragma once

// What every way to the lattice-ball sum past the recurrences shares: the prime it reduces
// modulo, and the split of the exponent n - 1 by it.
//
// Modulo a prime p, theta(q)^p = theta(q^p) (the p-th power of a sum is the sum of the p-th
// powers, and c^p = c), so with n - 1 = a p + b, 0 <= b < p,
//   theta^(n-1) = theta(q^p)^a theta^b = (1 + 2a q^p + 2a(a-1) q^(2p) + ...) theta^b,
// and below q^(3p) (k*k < 3p) only theta^b is needed: objem(n-1, J) = N(J) + 2a N(J - p) +
// 2a(a-1) N(J - 2p), N(J) = objem(b, J) (0 for J < 0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ballsum {

// Whether p is prime. @param p < 2^32
bool is_prime(std::uint64_t p);

// Why p cannot be the modulus of a sum with k*k = big_k, or nothing where it can: p must be an
// odd prime below 2^30, and big_k below 3p.
std::optional<std::string> prime_problem(std::uint64_t p, std::uint64_t big_k);

// n - 1 = stretched p + power, with n modulo p (the sum's factor), and the weights of
// theta^b's shifts by p and 2p: below q^(3p), theta^(n-1) = (1 + once q^p + twice q^(2p))
// theta^b, so that objem(n-1, J) = N(J) + once N(J - p) + twice N(J - 2p).
struct exponent_split {
  std::uint64_t power;      // b = (n - 1) mod p
  std::uint64_t stretched;  // a = floor((n - 1) / p), reduced modulo p
  std::uint64_t n_mod;      // n mod p
  std::uint64_t once;       // 2a mod p
  std::uint64_t twice;      // 2a(a-1) mod p
};
// @param 1 <= n, 3 <= p < 2^30
exponent_split split_exponent(std::int64_t n, std::uint64_t p);

// A sum over theta^(n-1)'s coefficients up to J as the sums over theta^b's up to J, J - p and
// J - 2p: those targets that are not negative, each with its weight (1, once, twice), those
// whose weight is 0 left out.
struct shift {
  std::uint64_t target;
  std::uint64_t weight;
};
std::vector<shift> shifts(std::uint64_t big_j, std::uint64_t p, const exponent_split& e);

}  // namespace ballsum
