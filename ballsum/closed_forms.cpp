// The lattice-ball sum through powers of theta in closed form (closed_forms.hpp).
//
// The coefficient r_b(j) of q^j in theta^b, for j >= 1 (r_b(0) = 1), with chi(d) = 0 for even
// d, 1 for d = 1 and -1 for d = 3 (mod 4):
//   r_2(j) = 4 sum over d | j of chi(d)                                      (Jacobi)
//   r_4(j) = 8 sum over d | j, 4 not dividing d, of d                        (Jacobi)
//   r_6(j) = 16 sum over d | j of chi(j/d) d^2 - 4 sum over d | j of chi(d) d^2
//   r_8(j) = 16 sum over d | j of (-1)^(j+d) d^3
// so that objem(b, t) = 1 + r_b(1) + ... + r_b(t) is a sum over the pairs d e <= t of a
// weight f(d) of d times a weight g(e) of e, D(t) = sum over d e <= t of f(d) g(e). With
// F and G the sums of f and g up to x, and u = floor(sqrt(t)), Dirichlet's hyperbola gives
//   D(t) = sum over i <= u of (f(i) G(t/i) + g(i) F(t/i)) - F(u) G(u)
// (quotients rounded down): u steps, each one division and the closed sums F and G at t/i.
// (-1)^(de+d) is 1 unless d is odd and e even, so the sum for b = 8 is that of d^3 less twice
// that of d^3 over odd d and even e.
//
// Arithmetic: t < 2^31 (k*k <= 46339^2), so t/i < 2^31; every term a step adds is below 2^62,
// taken whole or, where it would not fit, as its remainder modulo p (p < 2^30), and the terms
// are summed in 128 bits (fewer than 2^16 of them below 2^62: below 2^78), positive and
// negative apart, and reduced modulo p once per t.

#include "ballsum/closed_forms.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <stdexcept>
#include <string>
#include <vector>

#include "ballsum/exponent.hpp"
#include "ballsum/k_limit.hpp"
#include "ballsum/modular.hpp"
#include "ballsum/run.hpp"
#include "ballsum/workers.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

// The largest c with c*c <= x, for x < 2^32.
u64 isqrt(u64 x) {
  u64 c = 0;
  for (u64 step = u64{1} << 15; step != 0; step >>= 1) {
    if ((c + step) * (c + step) <= x) c += step;
  }
  return c;
}

// A sum of terms of either sign, each below 2^62, fewer than 2^64 of them.
struct signed_sum {
  u128 plus = 0;
  u128 minus = 0;
  void add(u64 x) { plus += x; }
  void subtract(u64 x) { minus += x; }
  void add(bool positive, u64 x) { (positive ? plus : minus) += x; }
  // The sum modulo p, in 0 ... p-1.
  u64 value(const modular& mod) const {
    return mod.reduce(reduce(mod, plus) + mod.p() - reduce(mod, minus));
  }

 private:
  // x mod p, through its two words: hi 2^64 + lo, with 2^64 mod p.
  static u64 reduce(const modular& mod, u128 x) {
    const u64 two_64 = mod.reduce(~u64{0}) + 1;  // (2^64 - 1) mod p, plus 1: at most p
    return mod.reduce(mod.mul(mod.reduce(static_cast<u64>(x >> 64)), two_64) +
                      mod.reduce(static_cast<u64>(x)));
  }
};

// chi's value at odd d: true for d = 1 (mod 4), false for d = 3.
bool chi_positive(u64 d) {
  return (d & 3) == 1;
}
// chi(1) + ... + chi(x): 1 where x mod 4 is 1 or 2, else 0.
u64 chi_sum(u64 x) {
  return ((x + 3) & 3) < 2 ? 1 : 0;
}

// objem(2, t) = 1 + 4 D, f = chi, g = 1: G(x) = x, F = chi_sum.
u64 count_2(const modular& mod, u64 t) {
  const u64 u = isqrt(t);
  signed_sum d;
  for (u64 i = 1; i <= u; ++i) {
    const u64 q = t / i;
    if ((i & 1) != 0) d.add(chi_positive(i), q);  // q <= t < 2^31
    d.add(chi_sum(q));
  }
  d.subtract(chi_sum(u) * u);
  return mod.reduce(1 + 4 * d.value(mod));
}

// objem(4, t) = 1 + 8 D, f(d) = d where 4 does not divide d, g = 1: F(x) = x(x+1)/2 -
// 4 y(y+1)/2 with y = x/4 (below 2^61 for x < 2^31), G(x) = x.
u64 sum_f4(u64 x) {
  const u64 y = x / 4;
  return x * (x + 1) / 2 - 2 * y * (y + 1);
}
u64 count_4(const modular& mod, u64 t) {
  const u64 u = isqrt(t);
  signed_sum d;
  for (u64 i = 1; i <= u; ++i) {
    const u64 q = t / i;
    d.add(((i & 3) != 0 ? i * q : 0) + sum_f4(q));  // i q <= t, so below 2^61 + 2^31
  }
  d.subtract(sum_f4(u) * u);  // below 2^31 2^16
  return mod.reduce(1 + 8 * d.value(mod));
}

// d^2 summed up to x, modulo p: x(x+1)(2x+1)/6, each factor divided first where 2 and 3 divide
// it (so that any odd p will do); the first two factors' product is below 2^62.
u64 sum_squares(const modular& mod, u64 x) {
  u64 a = x;
  u64 b = x + 1;
  u64 c = 2 * x + 1;
  (a % 2 == 0 ? a : b) /= 2;
  (a % 3 == 0 ? a : b % 3 == 0 ? b : c) /= 3;
  return mod.mul(mod.reduce(a * b), c);  // c < 2^32
}
// chi(d) d^2 summed up to x, exactly: each pair (4i+1)^2 - (4i+3)^2 is -(16i + 8), so the P =
// floor((x+1)/4) whole pairs give -8 P^2, and (4P+1)^2 follows where x mod 4 is 1 or 2.
// |value| below 2^63 for x < 2^31.
std::int64_t sum_chi_squares(u64 x) {
  const auto pairs = static_cast<std::int64_t>((x + 1) / 4);
  const std::int64_t lone = 4 * pairs + 1;
  return -8 * pairs * pairs + (chi_sum(x) != 0 ? lone * lone : 0);
}

// objem(6, t) = 1 + 16 D1 - 4 D2: D1 with f(d) = d^2, g = chi; D2 with f = chi(d) d^2, g = 1.
u64 count_6(const modular& mod, u64 t) {
  const u64 u = isqrt(t);
  const u64 p = mod.p();
  signed_sum d1;
  signed_sum d2;
  for (u64 i = 1; i <= u; ++i) {
    const u64 q = t / i;
    d1.add(i * i * chi_sum(q));                           // i*i < 2^31
    const std::int64_t chi_squares = sum_chi_squares(q);  // |value| < 2^62
    d2.add(chi_squares >= 0, static_cast<u64>(chi_squares >= 0 ? chi_squares : -chi_squares));
    if ((i & 1) != 0) {
      const bool positive = chi_positive(i);
      d1.add(positive, sum_squares(mod, q));
      d2.add(positive, i * i * q);  // below 2^62
    }
  }
  d1.subtract(mod.mul(sum_squares(mod, u), chi_sum(u)));
  const std::int64_t corner = sum_chi_squares(u) * static_cast<std::int64_t>(u);  // below 2^49
  d2.add(corner <= 0, static_cast<u64>(corner >= 0 ? corner : -corner));
  return mod.reduce(1 + 16 * d1.value(mod) + 4 * (p - d2.value(mod)));
}

// objem(8, t) = 1 + 16 (D1 - 2 D2): D1 with f(d) = d^3, g = 1: F(x) = (x(x+1)/2)^2, G(x) = x;
// D2 with f(d) = d^3 for odd d (0 for even), g(e) = 1 for even e: with o = (x+1)/2 odd numbers
// up to x, F(x) = o^2 (2 o^2 - 1), G(x) = x/2.
u64 sum_cubes(const modular& mod, u64 x) {
  const u64 h = mod.reduce(x * (x + 1) / 2);  // x(x+1)/2 < 2^61
  return mod.mul(h, h);
}
// Modulo p, but left unreduced: with A = o^2 mod p, A (2A - 1) < 2^61.
u64 sum_odd_cubes(const modular& mod, u64 x) {
  const u64 o = (x + 1) / 2;
  const u64 square = mod.reduce(o * o);  // o^2 < 2^60
  return square * (2 * square + mod.p() - 1);
}
u64 count_8(const modular& mod, u64 t) {
  const u64 u = isqrt(t);
  const u64 p = mod.p();
  signed_sum d1;
  signed_sum d2;
  for (u64 i = 1; i <= u; ++i) {
    const u64 q = t / i;
    const u64 cube = i * i * i;
    const u64 half = mod.reduce(q * (q + 1) / 2);
    d1.add(cube * q + half * half);  // i^3 (t/i) <= i^2 t <= t^2 < 2^62, and half^2 < 2^60
    d2.add((i & 1) != 0 ? cube * (q / 2) : sum_odd_cubes(mod, q));
  }
  d1.subtract(mod.mul(sum_cubes(mod, u), u));
  d2.subtract(mod.mul(mod.reduce(sum_odd_cubes(mod, u)), u / 2));
  return mod.reduce(1 + 16 * mod.reduce(d1.value(mod) + 2 * (p - d2.value(mod))));
}

// objem(b, t) modulo p for the b with a closed form; 0 for t < 0 (given as a negative value).
u64 count(const modular& mod, u64 b, std::int64_t t) {
  if (t < 0) return 0;
  const auto x = static_cast<u64>(t);
  switch (b) {
    case 0:
      return 1;
    case 1:
      return mod.reduce(2 * isqrt(x) + 1);
    case 2:
      return count_2(mod, x);
    case 4:
      return count_4(mod, x);
    case 6:
      return count_6(mod, x);
    case 8:
      return count_8(mod, x);
    default:
      assert(false);
      return 0;
  }
}

// Values of c a thread takes at a time.
constexpr u64 chunk_c = 16;

}  // namespace

std::uint64_t closed_form_count(std::uint64_t b, std::uint64_t t, std::uint64_t p) {
  assert(has_closed_form(b) && t < (u64{1} << 31));
  return count(modular(p), b, static_cast<std::int64_t>(t));
}

std::int64_t closed_form_sum(std::int64_t n, std::int64_t k, const closed_form_options& options) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  const u64 p = options.modulus;
  const u64 big_k = static_cast<u64>(k) * static_cast<u64>(k);
  if (const auto problem = prime_problem(p, big_k)) throw std::invalid_argument(*problem);
  const exponent_split e = split_exponent(n, p);
  if (!has_closed_form(e.power)) {
    throw std::invalid_argument("theta^" + std::to_string(e.power) + " has no closed form here");
  }
  if (e.n_mod == 0 || big_k == 0) return 0;
  const modular mod(p);
  // objem(n-1, J) = N(J) + 2a N(J - p) + 2a(a-1) N(J - 2p) (exponent.hpp).
  const u64 once = mod.reduce(2 * e.stretched);
  const u64 twice = mod.mul(once, mod.reduce(e.stretched + p - 1));
  const u64 c_last = isqrt(big_k);
  const auto objem = [&](std::int64_t big_j) {
    u64 sum = count(mod, e.power, big_j);
    if (once != 0) sum += mod.mul(once, count(mod, e.power, big_j - static_cast<std::int64_t>(p)));
    if (twice != 0) {
      sum += mod.mul(twice, count(mod, e.power, big_j - 2 * static_cast<std::int64_t>(p)));
    }
    return mod.reduce(sum);
  };

  // The work of a value of c, in steps: sqrt(t) for each t it counts at.
  const auto steps = [&](u64 c) {
    const auto t = static_cast<std::int64_t>(big_k - c * c);
    const auto root = [](std::int64_t x) { return x < 0 ? 0 : isqrt(static_cast<u64>(x)) + 1; };
    return root(t) + (once != 0 ? root(t - static_cast<std::int64_t>(p)) : 0) +
           (twice != 0 ? root(t - 2 * static_cast<std::int64_t>(p)) : 0);
  };
  const bool reporting = options.progress && big_k >= closed_form_progress_from;
  u64 total_steps = 0;
  if (reporting) {
    for (u64 c = 1; c <= c_last; ++c)
      total_steps += steps(c);
  }

  workers team(options.threads != 0 ? options.threads : default_threads(big_k),
               options.thread_starts);
  struct alignas(64) part {  // a thread's, on a cache line of its own
    u64 sum = 0;
  };
  std::vector<part> parts(team.count());
  std::atomic<u64> steps_done{0};
  team.post((c_last + chunk_c - 1) / chunk_c, [&](unsigned worker, u64 chunk) {
    u64 sum = parts[worker].sum;
    const u64 c_end = std::min((chunk + 1) * chunk_c, c_last) + 1;
    for (u64 c = chunk * chunk_c + 1; c < c_end; ++c) {
      const u64 weight = mod.reduce(2 * c);
      sum = mod.reduce(sum + mod.mul(weight, objem(static_cast<std::int64_t>(big_k - c * c))));
    }
    parts[worker].sum = sum;
    if (reporting) {
      u64 done = 0;
      for (u64 c = chunk * chunk_c + 1; c < c_end; ++c)
        done += steps(c);
      done += steps_done.fetch_add(done, std::memory_order_relaxed);
      if (worker == 0)
        options.progress(static_cast<double>(done) / static_cast<double>(total_steps));
    }
  });
  team.finish();
  u64 sum = 0;
  for (const part& t : parts)
    sum = mod.reduce(sum + t.sum);
  return static_cast<std::int64_t>(mod.mul(e.n_mod, sum));
}

}  // namespace ballsum
