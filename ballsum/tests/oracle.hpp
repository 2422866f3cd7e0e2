#pragma once

// Independent ways to the lattice-ball sum, for the tests and the fuzzer.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace ballsum::oracle {

inline constexpr std::int64_t mod = 1'000'000'007;

// The primes the tests and the fuzzer take the series modulo, each with the largest |k| a run
// goes to (k*k below 3p, and a run in well under a second): from 101, where k*k passes p and
// 2p at k = 11 and 15 and theta's powers can be taken by Lucas's theorem, to 10^6, where the
// square's phase's sums need every word they are kept in (series_kernel.hpp).
struct test_prime {
  std::int64_t p;
  std::int64_t largest_k;
};
inline constexpr test_prime test_primes[] = {
    {101, 17}, {1009, 54}, {10007, 173}, {100003, 547}, {1000003, 1001}};

// Walks every vector of [-|k|, |k|]^n. Exact (no reduction needed for the sizes it takes),
// then reduced modulo `modulus`.
// @param 0 <= n <= 6, |k| <= 6, or n <= 4 and |k| <= 20
inline std::int64_t enumerate(int n, int k, std::int64_t modulus = mod) {
  const int r = std::abs(k);
  std::vector<int> x(static_cast<std::size_t>(n), -r);
  std::int64_t total = 0;
  for (;;) {
    std::int64_t square = 0;
    std::int64_t norm = 0;
    for (const int v : x)
      square += v * v, norm += std::abs(v);
    if (square <= std::int64_t{r} * r) total += norm;
    std::size_t i = 0;
    while (i < x.size() && x[i] == r)
      x[i++] = -r;
    if (i == x.size()) return total % modulus;
    ++x[i];
  }
}

namespace detail {

inline std::int64_t power(std::int64_t base, std::int64_t exponent) {
  std::int64_t result = 1;
  base %= mod;
  for (; exponent > 0; exponent >>= 1, base = base * base % mod) {
    if (exponent & 1) result = result * base % mod;
  }
  return result;
}

// Adds, for every choice of t_c coordinates with |x| = c for c = c0 ... r within the
// remaining budget, (number of such vectors) * (their norm).
inline void add_multisets(std::int64_t n, int c, int r, std::int64_t budget, std::int64_t used,
                          std::int64_t norm, std::int64_t ways, std::int64_t& total) {
  if (c > r) {
    // ways = 1/prod(t_c!); times n (n-1) ... (n-used+1) and 2^used.
    std::int64_t falling = 1;
    for (std::int64_t i = 0; i < used; ++i)
      falling = falling * (((n - i) % mod + mod) % mod) % mod;
    const std::int64_t count = falling * ways % mod * power(2, used) % mod;
    total = (total + count * (norm % mod)) % mod;
    return;
  }
  std::int64_t inverse_factorial = 1;
  for (std::int64_t t = 0; t * c * c <= budget; ++t) {
    if (t > 0) inverse_factorial = inverse_factorial * power(t, mod - 2) % mod;
    add_multisets(n, c + 1, r, budget - t * c * c, used + t, norm + t * c,
                  ways * inverse_factorial % mod, total);
  }
}

}  // namespace detail

// Groups the vectors by how many coordinates take each absolute value: t_c coordinates with
// |x| = c (sum of t_c c^2 <= k^2) make n!/((n-T)! prod t_c!) 2^T vectors of norm sum t_c c,
// T = sum t_c. Exact modulo m for every n >= 0, since T <= k^2 < m.
// @param 0 <= n, |k| <= 5
inline std::int64_t by_multisets(std::int64_t n, int k) {
  const int r = std::abs(k);
  std::int64_t total = 0;
  detail::add_multisets(n, 1, r, std::int64_t{r} * r, 0, 0, 1, total);
  return total;
}

// theta^(n-1) coefficient by coefficient, the plain way: j p_j = sum over c >= 1, c*c <= j of
// 2((e+1) c*c - j) p_(j - c*c) with e = n - 1, each divided by j through Fermat's little
// theorem; then n * sum over c >= 1 of 2c (p_0 + ... + p_(k*k - c*c)). The weights are taken
// as the recurrence states them, with no blocks, tiles or threads.
// @param 3 <= n, k*k < mod; time about |k|^3, so |k| up to a few hundred
inline std::int64_t by_plain_series(std::int64_t n, int k) {
  const std::int64_t big_k = std::int64_t{k} * k;
  const std::int64_t e = (n - 1) % mod;
  std::vector<std::int64_t> p(static_cast<std::size_t>(big_k) + 1);
  p[0] = 1;
  for (std::int64_t j = 1; j <= big_k; ++j) {
    std::int64_t sum = 0;
    for (std::int64_t c = 1; c * c <= j; ++c) {
      const std::int64_t weight =
          (2 * ((e + 1) * (c * c % mod) % mod - j % mod) % mod + 2 * mod) % mod;
      sum = (sum + weight * p[static_cast<std::size_t>(j - c * c)]) % mod;
    }
    p[static_cast<std::size_t>(j)] = sum * detail::power(j, mod - 2) % mod;
  }
  for (std::size_t j = 1; j < p.size(); ++j)
    p[j] = (p[j] + p[j - 1]) % mod;
  std::int64_t total = 0;
  for (std::int64_t c = 1; c * c <= big_k; ++c)
    total = (total + 2 * c % mod * p[static_cast<std::size_t>(big_k - c * c)]) % mod;
  return n % mod * total % mod;
}

// Powers of theta modulo a small prime p, with no recurrence and no use of the exponent's
// digits beyond Lucas's theorem: theta = 1 + 2u with u = q + q^4 + q^9 + ..., so
//   theta^e = sum over t of C(e, t) 2^t u^t,
// and the coefficient of q^j in u^t is s_t(j), the number of ordered t-tuples of positive
// squares that sum to j (a table built a row at a time, s_t(j) = sum over c of
// s_(t-1)(j - c*c)). C(e, t) mod p is the product of C(e_i, t_i) over the base-p digits.
// The coefficients up to `last` of theta^e for each e of `exponents`, in time about
// last^2.5 / 2 for the table plus last^2 per exponent.
// @param p an odd prime below 2^16, 0 <= e <= 2^63 - 1
inline std::vector<std::vector<std::int64_t>> theta_powers(
    std::int64_t p, std::int64_t last, const std::vector<std::int64_t>& exponents) {
  const auto size = static_cast<std::size_t>(last) + 1;
  std::vector<std::int64_t> factorial(static_cast<std::size_t>(p), 1);
  for (std::int64_t i = 1; i < p; ++i)
    factorial[static_cast<std::size_t>(i)] = factorial[static_cast<std::size_t>(i - 1)] * i % p;
  const auto power_mod = [p](std::int64_t b, std::int64_t x) {
    std::int64_t result = 1;
    for (b %= p; x > 0; x >>= 1, b = b * b % p) {
      if (x & 1) result = result * b % p;
    }
    return result;
  };
  const auto small_binomial = [&](std::int64_t top, std::int64_t bottom) -> std::int64_t {
    if (bottom > top) return 0;
    const auto f = [&](std::int64_t i) { return factorial[static_cast<std::size_t>(i)]; };
    return f(top) * power_mod(f(bottom) * f(top - bottom) % p, p - 2) % p;
  };
  const auto binomial = [&](std::int64_t top, std::int64_t bottom) {  // Lucas
    std::int64_t result = 1;
    for (; bottom > 0 && result != 0; top /= p, bottom /= p)
      result = result * small_binomial(top % p, bottom % p) % p;
    return result;
  };
  std::vector<std::vector<std::int64_t>> powers(exponents.size(), std::vector<std::int64_t>(size));
  std::vector<std::int64_t> row(size);  // s_t(j) mod p
  row[0] = 1;
  std::int64_t two_t = 1;
  for (std::int64_t t = 0; t <= last; ++t) {
    if (t > 0) {  // s_t from s_(t-1), from the top down, in place
      for (std::size_t j = size; j-- > 0;) {
        std::int64_t sum = 0;
        for (std::size_t c = 1; c * c <= j; ++c)
          sum += row[j - c * c];
        row[j] = sum % p;
      }
      two_t = two_t * 2 % p;
    }
    for (std::size_t i = 0; i < exponents.size(); ++i) {
      const std::int64_t weight = binomial(exponents[i], t) * two_t % p;
      if (weight == 0) continue;
      for (std::size_t j = static_cast<std::size_t>(t); j < size; ++j)
        powers[i][j] = (powers[i][j] + weight * row[j]) % p;
    }
  }
  return powers;
}

// x^e modulo p, and 1/x by Fermat's little theorem. @param p < 2^31
inline std::int64_t power_mod(std::int64_t x, std::int64_t e, std::int64_t p) {
  std::int64_t result = 1;
  x = (x % p + p) % p;
  for (; e > 0; e >>= 1, x = x * x % p) {
    if ((e & 1) != 0) result = result * x % p;
  }
  return result;
}
inline std::int64_t inverse_mod(std::int64_t x, std::int64_t p) {
  return power_mod(x, p - 2, p);
}

// The coefficients f_0 ... f_last of theta^b modulo p for b = 2, 4, 6, 8 and 10, from the
// classical divisor sums rather than from any power: with chi(d) = 0 for even d, 1 for d = 1
// and -1 for d = 3 (mod 4), and f_0 = 1, for j >= 1
//   b = 2:  4 sum over d | j of chi(d)                          (Jacobi)
//   b = 4:  8 sum over d | j, 4 not dividing d, of d            (Jacobi)
//   b = 6:  16 sum over d | j of chi(j/d) d^2 - 4 sum of chi(d) d^2
//   b = 8:  16 sum over d | j of (-1)^(j+d) d^3
//   b = 10: 4/5 sum of chi(d) d^4 + 64/5 sum of chi(j/d) d^4 + 8/5 sum over x^2 + y^2 = j of
//           x^4 - 6 x^2 y^2 + y^4,
// each summed by a sieve over the pairs d e = j (and the points of the disc): time about
// last ln(last). @param b in {2, 4, 6, 8, 10}, an odd prime p < 2^31 (above 5 for b = 10)
inline std::vector<std::int64_t> theta_power_by_divisors(int b, std::int64_t p, std::int64_t last) {
  const auto size = static_cast<std::size_t>(last) + 1;
  std::vector<std::int64_t> f(size);
  f[0] = 1;
  const auto chi = [](std::int64_t d) -> std::int64_t {
    return d % 2 == 0 ? 0 : d % 4 == 1 ? 1 : -1;
  };
  const std::int64_t fifth = b == 10 ? inverse_mod(5, p) : 0;
  for (std::int64_t d = 1; d <= last; ++d) {
    const std::int64_t d2 = d % p * (d % p) % p;
    const std::int64_t d3 = d2 * (d % p) % p;
    const std::int64_t d4 = d2 * d2 % p;
    for (std::int64_t e = 1; d * e <= last; ++e) {
      std::int64_t term = 0;  // below 64 p^2 in magnitude
      switch (b) {
        case 10:
          term = (4 * chi(d) * d4 % p + 64 * chi(e) * d4 % p) % p * fifth;
          break;
        case 2:
          term = 4 * chi(d);
          break;
        case 4:
          term = d % 4 == 0 ? 0 : 8 * (d % p);
          break;
        case 6:
          term = 16 * chi(e) * d2 - 4 * chi(d) * d2;
          break;
        case 8:
          term = ((d * e + d) % 2 == 0 ? 16 : -16) * d3;
          break;
        default:
          std::abort();
      }
      std::int64_t& x = f[static_cast<std::size_t>(d * e)];
      x = ((x + term) % p + p) % p;
    }
  }
  if (b == 10) {  // the points of the disc, one by one
    std::int64_t r = 0;
    while ((r + 1) * (r + 1) <= last)
      ++r;
    for (std::int64_t x = -r; x <= r; ++x) {
      for (std::int64_t y = -r; y <= r; ++y) {
        if (x * x + y * y > last || x * x + y * y == 0) continue;
        const std::int64_t v = (x * x * x * x - 6 * x * x * y * y + y * y * y * y) % p;
        std::int64_t& coefficient = f[static_cast<std::size_t>(x * x + y * y)];
        coefficient = ((coefficient + 8 * v % p * fifth) % p + p) % p;
      }
    }
  }
  return f;
}

// objem(b, t) modulo p for b = 2, 4, 6 and 8 from the same divisor sums as
// theta_power_by_divisors, summed over j <= t another way: each is a sum over d of f(d) times
// the sum G of g(e) over e <= t/d, and d is taken a block of equal quotients t/d at a time
// (about 2 sqrt(t) blocks), with f's sum over the block a difference of its closed sums. Every
// value is a 128-bit integer (the closed sums below 2^125 for t < 2^31), reduced by plain
// remainders. @param b in {2, 4, 6, 8}, t < 2^31, p an odd prime below 2^31
inline std::int64_t count_by_quotient_blocks(int b, std::int64_t t, std::int64_t p) {
  using i128 = __int128;
  // A weight f, by its sums up to x, with the sum of g up to x and a coefficient.
  struct part {
    i128 coefficient;
    i128 (*f_sum)(i128);
    i128 (*g_sum)(i128);
  };
  const auto identity = [](i128 x) { return x; };
  const auto chi_sum = [](i128 x) -> i128 { return x % 4 == 1 || x % 4 == 2 ? 1 : 0; };
  std::vector<part> parts;
  switch (b) {
    case 2:  // f = chi, g = 1
      parts.push_back({4, chi_sum, identity});
      break;
    case 4:  // f(d) = d where 4 does not divide d, g = 1
      parts.push_back(
          {8, [](i128 x) { return x * (x + 1) / 2 - 2 * (x / 4) * (x / 4 + 1); }, identity});
      break;
    case 6:  // f(d) = d^2 with g = chi; f(d) = chi(d) d^2 with g = 1
      parts.push_back({16, [](i128 x) { return x * (x + 1) * (2 * x + 1) / 6; }, chi_sum});
      parts.push_back({-4,
                       [](i128 x) {
                         // (4i + r)^2 summed over i < n: 16 n(n-1)(2n-1)/6 + 4 r n(n-1) + r^2 n,
                         // for the n numbers 1, 5, 9, ... and 3, 7, 11, ... up to x.
                         const auto squares = [](i128 n, i128 r) {
                           return 16 * n * (n - 1) * (2 * n - 1) / 6 + 4 * r * n * (n - 1) +
                                  r * r * n;
                         };
                         return squares((x + 3) / 4, 1) - squares((x + 1) / 4, 3);
                       },
                       identity});
      break;
    case 8:  // f(d) = d^3 with g = 1; f(d) = d^3 for odd d with g(e) = 1 for even e, twice
      parts.push_back({16, [](i128 x) { return x * (x + 1) / 2 * (x * (x + 1) / 2); }, identity});
      parts.push_back({-32,
                       [](i128 x) {
                         const i128 n = (x + 1) / 2;  // the odd numbers up to x: 2i + 1, i < n
                         return n * n * (2 * n * n - 1);
                       },
                       [](i128 x) { return x / 2; }});
      break;
    default:
      std::abort();
  }
  i128 total = 1;  // the empty vector
  for (const part& w : parts) {
    i128 sum = 0;
    for (i128 d = 1; d <= t;) {
      const i128 q = t / d;
      const i128 last = t / q;  // every d' in d ... last has t / d' = q
      sum = (sum + (w.f_sum(last) - w.f_sum(d - 1)) % p * (w.g_sum(q) % p)) % p;
      d = last + 1;
    }
    total = (total + w.coefficient * sum) % p;
  }
  return static_cast<std::int64_t>((total % p + p) % p);
}

// The coefficient of q^j in theta^b modulo p, for b = 2, 4, 6, 8, 10 and any j < 2^31, from
// the same divisor sums as theta_power_by_divisors: j's divisors found by trial division up
// to sqrt(j), and for b = 10 the points of its circle one column at a time.
// @param b in {2, 4, 6, 8, 10}, 1 <= j < 2^31, an odd prime p < 2^31 (above 5 for b = 10)
inline std::int64_t theta_coefficient(int b, std::int64_t j, std::int64_t p) {
  using i128 = __int128;
  const auto chi = [](std::int64_t d) -> std::int64_t {
    return d % 2 == 0 ? 0 : d % 4 == 1 ? 1 : -1;
  };
  const auto reduce = [p](i128 x) { return static_cast<std::int64_t>((x % p + p) % p); };
  i128 sum = 0;
  const auto add = [&](std::int64_t d) {
    const std::int64_t e = j / d;
    const i128 dp = d % p;
    switch (b) {
      case 2:
        sum += 4 * chi(d);
        break;
      case 4:
        sum += d % 4 == 0 ? 0 : 8 * dp;
        break;
      case 6:
        sum += (16 * chi(e) - 4 * chi(d)) * (dp * dp % p);
        break;
      case 8:
        sum += ((d * e + d) % 2 == 0 ? 16 : -16) * (dp * dp % p * dp % p);
        break;
      default:
        sum += (4 * chi(d) + 64 * chi(e)) * (dp * dp % p * dp % p * dp % p);
    }
    sum %= p;
  };
  for (std::int64_t d = 1; d * d <= j; ++d) {
    if (j % d != 0) continue;
    add(d);
    if (d * d != j) add(j / d);
  }
  if (b != 10) return reduce(sum);
  i128 circle = 0;
  for (std::int64_t x = 0; x * x <= j; ++x) {
    auto y = static_cast<std::int64_t>(std::sqrt(static_cast<double>(j - x * x)));
    while (y * y > j - x * x)
      --y;
    while ((y + 1) * (y + 1) <= j - x * x)
      ++y;
    if (x * x + y * y != j) continue;
    const i128 x2 = x * x;
    const i128 y2 = y * y;
    const i128 value = x2 * x2 - 6 * x2 * y2 + y2 * y2;
    circle += (x == 0 || y == 0 ? 2 : 4) * value;  // (x, y), with their signs
  }
  return reduce((reduce(sum) + 8 * reduce(circle)) % p * inverse_mod(5, p));
}

// objem(10, t) modulo p from the divisor sums of theta_power_by_divisors, summed over j <= t
// another way: each divisor sum a block of equal quotients t/d at a time, its weight's sums
// over the block differences of the power sums of d^4 over the progressions 4i + 1 and 4i + 3
// (or all d), modulo p; the disc's term a column x at a time by the sums of y^2 and y^4, in
// 128-bit integers.
// @param t < 2^31, p an odd prime below 2^31 above 5
inline std::int64_t count_10_by_quotient_blocks(std::int64_t t, std::int64_t p) {
  using i128 = __int128;
  const auto reduce = [p](i128 x) { return static_cast<std::int64_t>((x % p + p) % p); };
  // 1 + 2^e + ... + (n-1)^e modulo p, for e <= 4, from Faulhaber's formulas.
  const auto sum_powers = [&](std::int64_t n, int e) -> std::int64_t {
    const i128 m = n - 1;  // sum over i = 0 ... n - 1 of i^e
    if (n <= 0) return 0;
    switch (e) {
      case 0:
        return reduce(n);
      case 1:
        return reduce(m * (m + 1) / 2);
      case 2:
        return reduce(m * (m + 1) * (2 * m + 1) / 6);
      case 3:
        return reduce(reduce(m * (m + 1) / 2) * static_cast<i128>(reduce(m * (m + 1) / 2)));
      default:
        return reduce(reduce(m * (m + 1) * (2 * m + 1)) *
                      static_cast<i128>(reduce(3 * m * m + 3 * m - 1)) % p * inverse_mod(30, p));
    }
  };
  // (s i + r)^4 summed over i < n, by the binomial theorem.
  const auto progression = [&](std::int64_t n, std::int64_t s, std::int64_t r) {
    const std::int64_t binomial[] = {1, 4, 6, 4, 1};
    i128 total = 0;
    for (int e = 0; e <= 4; ++e) {
      total +=
          static_cast<i128>(binomial[e] * power_mod(s, e, p) % p * power_mod(r, 4 - e, p) % p) *
          sum_powers(n, e);
      total %= p;
    }
    return reduce(total);
  };
  const auto chi_fourths = [&](std::int64_t x) {  // chi(d) d^4 for d <= x
    return reduce(progression((x + 3) / 4, 4, 1) - progression((x + 1) / 4, 4, 3));
  };
  const auto fourths = [&](std::int64_t x) { return progression(x, 1, 1); };  // d^4, d <= x
  const auto chi_sum = [](std::int64_t x) -> std::int64_t { return x % 4 == 1 || x % 4 == 2; };
  i128 first = 0;   // sum over d e <= t of chi(d) d^4
  i128 second = 0;  // of d^4 chi(e)
  for (std::int64_t d = 1; d <= t;) {
    const std::int64_t q = t / d;
    const std::int64_t last = t / q;
    first =
        (first + static_cast<i128>(reduce(chi_fourths(last) - chi_fourths(d - 1))) * (q % p)) % p;
    second = (second + static_cast<i128>(reduce(fourths(last) - fourths(d - 1))) * chi_sum(q)) % p;
    d = last + 1;
  }
  i128 disc = 0;  // x^4 - 6 x^2 y^2 + y^4 over x^2 + y^2 <= t, a column at a time
  for (std::int64_t x = 0; x * x <= t; ++x) {
    auto y_last = static_cast<std::int64_t>(std::sqrt(static_cast<double>(t - x * x)));
    while (y_last * y_last > t - x * x)
      --y_last;
    while ((y_last + 1) * (y_last + 1) <= t - x * x)
      ++y_last;
    // Over |y| <= Y: (2Y + 1) x^4 - 6 x^2 (the sum of y^2) + the sum of y^4.
    const i128 y = y_last;
    const i128 x2 = x * x;
    const i128 squares = y * (y + 1) * (2 * y + 1) / 3;
    const i128 fourths_y = y * (y + 1) * (2 * y + 1) * (3 * y * y + 3 * y - 1) / 15;
    const i128 column = (2 * y + 1) * x2 * x2 - 6 * x2 * squares + fourths_y;
    disc = (disc + (x == 0 ? 1 : 2) * (column % p)) % p;
  }
  const std::int64_t fifth = inverse_mod(5, p);
  return reduce(1 + static_cast<i128>(reduce(4 * reduce(first))) * fifth % p +
                static_cast<i128>(reduce(64 * reduce(second))) * fifth % p +
                static_cast<i128>(reduce(8 * reduce(disc))) * fifth % p);
}

// The product of f (coefficients modulo p) and theta, up to the same degree: each coefficient
// takes 2 sqrt(j) + 1 terms. @param p < 2^31, f.size() <= 2^34
inline std::vector<std::int64_t> times_theta(const std::vector<std::int64_t>& f, std::int64_t p) {
  std::vector<std::int64_t> product(f.size());
  for (std::size_t j = 0; j < f.size(); ++j) {
    std::int64_t sum = 0;  // of at most 2^17 values below 2^31
    for (std::size_t c = 1; c * c <= j; ++c)
      sum += f[j - c * c];
    product[j] = (f[j] + 2 * (sum % p)) % p;
  }
  return product;
}

// theta^(a p + b) modulo p below q^(3p) from the coefficients g of theta^b: theta(q)^p =
// theta(q^p) modulo p (Frobenius), and theta(q^p)^a = 1 + 2a q^p + 2a(a-1) q^(2p) + ...
// @param 0 <= a
inline std::vector<std::int64_t> stretched(const std::vector<std::int64_t>& g, std::int64_t p,
                                           std::int64_t a) {
  const std::int64_t once = 2 * (a % p) % p;
  const std::int64_t twice = once * ((a + p - 1) % p) % p;
  std::vector<std::int64_t> f = g;
  const auto at = [&](std::int64_t j) { return g[static_cast<std::size_t>(j)]; };
  for (std::int64_t j = p; j < static_cast<std::int64_t>(g.size()); ++j) {
    std::int64_t& x = f[static_cast<std::size_t>(j)];
    x = (x + once * at(j - p)) % p;
    if (j >= 2 * p) x = (x + twice * at(j - 2 * p)) % p;
  }
  return f;
}

// The lattice-ball sum modulo p from the coefficients `power` of theta^(n-1) (up to k*k):
// n * sum over c >= 1 of 2c (f_0 + ... + f_(k*k - c*c)).
inline std::int64_t sum_from_power(std::int64_t p, std::int64_t n, std::int64_t k,
                                   const std::vector<std::int64_t>& power) {
  const std::int64_t big_k = k * k;
  std::vector<std::int64_t> prefix(static_cast<std::size_t>(big_k) + 1);
  std::int64_t run = 0;
  for (std::int64_t j = 0; j <= big_k; ++j)
    prefix[static_cast<std::size_t>(j)] = run = (run + power[static_cast<std::size_t>(j)]) % p;
  std::int64_t total = 0;
  for (std::int64_t c = 1; c * c <= big_k; ++c)
    total = (total + 2 * c % p * prefix[static_cast<std::size_t>(big_k - c * c)]) % p;
  return n % p * total % p;
}

}  // namespace ballsum::oracle
