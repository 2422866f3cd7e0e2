// ballsum's answers for n = 3, 5, m + 3 and 2m + 5 at any k, from closed forms rather than
// the series: the lattice-ball sum is n times the sum over c >= 1 of 2c objem(n-1, k*k - c*c),
// and objem(n-1, J), the number of integer vectors of length n-1 with squared length at most
// J, is known outright for these n:
//   - n - 1 = 2: the points of the disc x^2 + y^2 <= J, counted a column at a time;
//   - n - 1 = 4: 1 + sum over 1 <= i <= J of r4(i), with Jacobi's r4(i) = 8 sigma(i) -
//     32 sigma(i/4) (sigma of a fraction being 0), and sum over i <= x of sigma(i) =
//     sum over d <= x of d floor(x/d), taken a block of equal quotients at a time;
//   - n - 1 = m + 2 and 2m + 4: modulo m, theta(q)^m = theta(q^m), so theta^(m+2) =
//     theta^2 (1 + 2 q^m) and theta^(2m+4) = theta^4 (1 + 4 q^m + 4 q^(2m)) below q^(3m).
// Exact integers up to the last reduction; the sum over c is shared among the CPUs.
// Run: build/test/bench/ballsum_closed_forms K  (prints "n answer" for each n)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 m = 1'000'000'007;

u64 isqrt(u64 x) {
  auto c = static_cast<u64>(std::sqrt(static_cast<double>(x)));
  while (c * c > x)
    --c;
  while ((c + 1) * (c + 1) <= x)
    ++c;
  return c;
}

// Points (x, y) with x^2 + y^2 <= j.
u64 disc(u64 j) {
  const u64 r = isqrt(j);
  u64 count = 2 * r + 1;  // x = 0
  for (u64 x = 1; x <= r; ++x)
    count += 2 * (2 * isqrt(j - x * x) + 1);
  return count;
}

// sigma(1) + ... + sigma(x) = sum over d <= x of d floor(x/d).
u128 sigma_sum(u64 x) {
  u128 total = 0;
  for (u64 d = 1; d <= x;) {
    const u64 q = x / d;
    const u64 last = x / q;  // every d' in d ... last has floor(x/d') = q
    const u128 span = static_cast<u128>(d + last) * (last - d + 1) / 2;
    total += span * q;
    d = last + 1;
  }
  return total;
}

// Vectors of length 4 with squared length at most j: 1 + 8 S(j) - 32 S(j/4), S = sigma_sum.
u128 four_squares(u64 j) {
  return 1 + 8 * sigma_sum(j) - 32 * sigma_sum(j / 4);
}

struct sums {
  u64 n3 = 0;  // sum over c of 2c objem(n-1, K - c*c), modulo m, for each n
  u64 n5 = 0;
  u64 m3 = 0;
  u64 m5 = 0;
};

sums over(u64 big_k, u64 c_first, u64 c_step) {
  sums s;
  for (u64 c = c_first; c * c <= big_k; c += c_step) {
    const u64 j = big_k - c * c;
    const u64 weight = 2 * c % m;
    const auto two = [](u64 x) { return static_cast<u64>(disc(x) % m); };
    const auto four = [](u64 x) { return static_cast<u64>(four_squares(x) % m); };
    const u64 d = two(j);
    const u64 f = four(j);
    u64 d_m = d;
    u64 f_m = f;
    if (j >= m) {
      d_m = (d_m + 2 * two(j - m)) % m;
      f_m = (f_m + 4 * four(j - m)) % m;
    }
    if (j >= 2 * m) f_m = (f_m + 4 * four(j - 2 * m)) % m;
    s.n3 = (s.n3 + weight * d) % m;
    s.n5 = (s.n5 + weight * f) % m;
    s.m3 = (s.m3 + weight * d_m) % m;
    s.m5 = (s.m5 + weight * f_m) % m;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ballsum_closed_forms K\n");
    return 2;
  }
  const long long k = std::llabs(std::atoll(argv[1]));
  if (k < 1 || k > 46339) {
    std::fprintf(stderr, "ballsum_closed_forms: K must be 1 ... 46339\n");
    return 2;
  }
  const u64 big_k = static_cast<u64>(k) * static_cast<u64>(k);
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::vector<sums> parts(threads);
  std::vector<std::thread> team;
  for (unsigned t = 0; t < threads; ++t)
    team.emplace_back([&, t] { parts[t] = over(big_k, 1 + t, threads); });
  for (std::thread& thread : team)
    thread.join();
  sums total;
  for (const sums& s : parts) {
    total.n3 = (total.n3 + s.n3) % m;
    total.n5 = (total.n5 + s.n5) % m;
    total.m3 = (total.m3 + s.m3) % m;
    total.m5 = (total.m5 + s.m5) % m;
  }
  // The factor n, modulo m: 3, 5, m + 3 = 3 and 2m + 5 = 5.
  std::printf("3 %llu\n", static_cast<unsigned long long>(3 * total.n3 % m));
  std::printf("5 %llu\n", static_cast<unsigned long long>(5 * total.n5 % m));
  std::printf("%llu %llu\n", static_cast<unsigned long long>(m + 3),
              static_cast<unsigned long long>(3 * total.m3 % m));
  std::printf("%llu %llu\n", static_cast<unsigned long long>(2 * m + 5),
              static_cast<unsigned long long>(5 * total.m5 % m));
  return 0;
}
