// theta^b for even b through the divisor sums for b squares (divisor_sums.hpp).
//
// Arithmetic: t, T and every quotient are below 2^31 (k*k <= 46339^2). A weight f(i) or g(i)
// and a sum F(q) are residues modulo p (p < 2^30), a sum G(q) is below 2^31, so that a
// product f G or g F is below 2^61; the hyperbola sums them in 128 bits (at most 2^16
// of them per part: below 2^77). Summed over c, 2c G(q) < 2^17 2^31 and sum over c of 2c =
// c_last (c_last + 1) <= T, so that sum over c of 2c G(q) <= T 2^31 < 2^62, and the same of
// F: 64 bits. The disc's term is exact: with a = x^2 and b = y^2, x^4 - 6 x^2 y^2 + y^4 =
// (a - b)^2 - 4ab, each below (a + b)^2 <= T^2 < 2^62.

#include "ballsum/closed_forms/divisor_sums.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include "ballsum/arithmetic/integer_roots.hpp"

namespace ballsum::divisor_sums {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

// x mod p for any 128-bit x: hi 2^64 + lo, with 2^64 mod p.
u64 reduce_wide(const modular& mod, u128 x) {
  const u64 two_64 = mod.reduce(~u64{0}) + 1;  // (2^64 - 1) mod p, plus 1: at most p
  return mod.reduce(mod.mul(mod.reduce(static_cast<u64>(x >> 64)), two_64) +
                    mod.reduce(static_cast<u64>(x)));
}
// x mod p for a signed 128-bit x, in 0 ... p-1.
u64 reduce_signed(const modular& mod, i128 x) {
  const u64 magnitude = reduce_wide(mod, static_cast<u128>(x < 0 ? -x : x));
  return x < 0 && magnitude != 0 ? mod.p() - magnitude : magnitude;
}

u64 negate(const modular& mod, u64 x) {
  return x == 0 ? 0 : mod.p() - x;
}
// x^k modulo p, for x < 2^32.
u64 power(const modular& mod, u64 x, unsigned k) {
  const u64 base = mod.reduce(x);
  u64 result = 1;
  for (unsigned i = 0; i < k; ++i)
    result = mod.mul(result, base);
  return result;
}

// A rational coefficient, num / den.
struct rational {
  std::int64_t num;
  std::int64_t den = 1;
};
// A polynomial in x of degree below 6 for each class of x modulo 4: coef[x mod 4][power].
using class_polynomial = std::array<std::array<rational, 6>, 4>;
constexpr class_polynomial for_every_class(const std::array<rational, 6>& coefficients) {
  return {coefficients, coefficients, coefficients, coefficients};
}

// A weight at a divisor i: kind(i) i^power, kind one of 1, chi, [4 does not divide i], [i
// odd], [i even].
enum class weight_kind { one, chi, not_by_4, odd, even };
struct divisor_weight {
  weight_kind what;
  unsigned power;
};

// One divisor sum of r_b: factor times sum over d e = j of f(d) g(e), whose sums F and G up
// to x are the class polynomials given.
struct part {
  rational factor;
  divisor_weight f;
  divisor_weight g;
  class_polynomial sum_f;
  class_polynomial sum_g;
};

// The sums the parts take (checked against their definitions in the tests).
constexpr class_polynomial identity = for_every_class({{{0}, {1}}});          // G(x) = x for g = 1
constexpr class_polynomial chi_sum = {{{{{0}}}, {{{1}}}, {{{1}}}, {{{0}}}}};  // 1, 1 at 1, 2 mod 4
constexpr class_polynomial halves = {{{{{0}, {1, 2}}},  // floor(x/2), for g = [e even]
                                      {{{-1, 2}, {1, 2}}},
                                      {{{0}, {1, 2}}},
                                      {{{-1, 2}, {1, 2}}}}};
// x(x+1)/2 - 4 y(y+1)/2 with y = floor(x/4): d over d not divisible by 4.
constexpr class_polynomial sum_not_by_4 = {{{{{0}, {0}, {3, 8}}},
                                            {{{3, 8}, {1, 4}, {3, 8}}},
                                            {{{1, 2}, {1, 2}, {3, 8}}},
                                            {{{3, 8}, {3, 4}, {3, 8}}}}};
constexpr class_polynomial sum_squares = for_every_class({{{0}, {1, 6}, {1, 2}, {1, 3}}});
constexpr class_polynomial sum_cubes = for_every_class({{{0}, {0}, {1, 4}, {1, 2}, {1, 4}}});
constexpr class_polynomial sum_fourths =
    for_every_class({{{0}, {-1, 30}, {0}, {1, 3}, {1, 2}, {1, 5}}});
// chi(d) d^2: each pair (4i+1)^2 - (4i+3)^2 is -(16i + 8), so P = floor((x+1)/4) pairs give
// -8 P^2, and (4P+1)^2 follows where x mod 4 is 1 or 2.
constexpr class_polynomial sum_chi_squares = {{{{{0}, {0}, {-1, 2}}},
                                               {{{-1, 2}, {1}, {1, 2}}},
                                               {{{-1}, {0}, {1, 2}}},
                                               {{{-1, 2}, {-1}, {-1, 2}}}}};
// chi(d) d^4: the P pairs (4i+1)^4 - (4i+3)^4 give -16 P^2 (8 P^2 - 3), and (4P+1)^4 follows
// where x mod 4 is 1 or 2.
constexpr class_polynomial sum_chi_fourths = {{{{{0}, {0}, {3}, {0}, {-1, 2}}},
                                               {{{5, 2}, {-4}, {0}, {2}, {1, 2}}},
                                               {{{5}, {0}, {-3}, {0}, {1, 2}}},
                                               {{{5, 2}, {4}, {0}, {-2}, {-1, 2}}}}};
// d^3 over odd d: with o = floor((x+1)/2), o^2 (2 o^2 - 1).
constexpr class_polynomial sum_odd_cubes = {{{{{0}, {0}, {-1, 4}, {0}, {1, 8}}},
                                             {{{-1, 8}, {0}, {1, 2}, {1, 2}, {1, 8}}},
                                             {{{0}, {0}, {-1, 4}, {0}, {1, 8}}},
                                             {{{-1, 8}, {0}, {1, 2}, {1, 2}, {1, 8}}}}};

// The closed forms: objem(b, t) = 1 + sum over parts of factor D_part(t), plus for b = 10
// the disc's term with its factor (divisor_sums.hpp).
struct divisor_form {
  unsigned parts;
  part list[2];
  rational disc_factor;  // 0: none
};
constexpr divisor_form form_2 = {
    1, {{{4}, {weight_kind::chi, 0}, {weight_kind::one, 0}, chi_sum, identity}}, {0}};
constexpr divisor_form form_4 = {
    1, {{{8}, {weight_kind::not_by_4, 1}, {weight_kind::one, 0}, sum_not_by_4, identity}}, {0}};
constexpr divisor_form form_6 = {
    2,
    {{{16}, {weight_kind::one, 2}, {weight_kind::chi, 0}, sum_squares, chi_sum},
     {{-4}, {weight_kind::chi, 2}, {weight_kind::one, 0}, sum_chi_squares, identity}},
    {0}};
// (-1)^(de+d) is 1 unless d is odd and e even: 16 (id^3 * 1) - 32 (odd id^3 * even 1).
constexpr divisor_form form_8 = {
    2,
    {{{16}, {weight_kind::one, 3}, {weight_kind::one, 0}, sum_cubes, identity},
     {{-32}, {weight_kind::odd, 3}, {weight_kind::even, 0}, sum_odd_cubes, halves}},
    {0}};
constexpr divisor_form form_10 = {
    2,
    {{{4, 5}, {weight_kind::chi, 4}, {weight_kind::one, 0}, sum_chi_fourths, identity},
     {{64, 5}, {weight_kind::one, 4}, {weight_kind::chi, 0}, sum_fourths, chi_sum}},
    {8, 5}};

const divisor_form& form_of(u64 b) {
  switch (b) {
    case 2:
      return form_2;
    case 4:
      return form_4;
    case 6:
      return form_6;
    case 8:
      return form_8;
    default:
      return form_10;
  }
}

// The highest power of x any of a form's sums takes.
unsigned degree_of(const divisor_form& form) {
  unsigned degree = 0;
  for (unsigned k = 0; k < form.parts; ++k) {
    for (const class_polynomial* sum : {&form.list[k].sum_f, &form.list[k].sum_g}) {
      for (const auto& polynomial : *sum) {
        for (unsigned power = 0; power < 6; ++power) {
          if (polynomial[power].num != 0) degree = std::max(degree, power);
        }
      }
    }
  }
  return degree;
}

// A form modulo p: every coefficient and factor a residue.
struct form_modulo {
  const modular& mod;
  const divisor_form& form;
  unsigned degree;
  u64 factor[2];
  u64 sums[2][2][4][6];  // [part][f, g][class][power]
  u64 disc_factor;

  form_modulo(const divisor_form& f, const modular& m) : mod(m), form(f), degree(degree_of(f)) {
    const auto residue = [&](rational r) {
      const u64 num = m.reduce(static_cast<u64>(r.num < 0 ? -r.num : r.num));
      const u64 value = m.mul(num, m.inverse(m.reduce(static_cast<u64>(r.den))));
      return r.num < 0 ? negate(m, value) : value;
    };
    for (unsigned k = 0; k < f.parts; ++k) {
      factor[k] = residue(f.list[k].factor);
      for (unsigned c = 0; c < 4; ++c) {
        for (unsigned power = 0; power < 6; ++power) {
          sums[k][0][c][power] = residue(f.list[k].sum_f[c][power]);
          sums[k][1][c][power] = residue(f.list[k].sum_g[c][power]);
        }
      }
    }
    disc_factor = f.disc_factor.num == 0 ? 0 : residue(f.disc_factor);
  }

  // A weight's residue at i.
  u64 weight(const divisor_weight& w, u64 i) const {
    bool zero = false;
    bool negative = false;
    switch (w.what) {
      case weight_kind::one:
        break;
      case weight_kind::chi:
        zero = (i & 1) == 0;
        negative = (i & 3) == 3;
        break;
      case weight_kind::not_by_4:
        zero = (i & 3) == 0;
        break;
      case weight_kind::odd:
        zero = (i & 1) == 0;
        break;
      case weight_kind::even:
        zero = (i & 1) != 0;
        break;
    }
    if (zero) return 0;
    const u64 value = power(mod, i, w.power);
    return negative ? negate(mod, value) : value;
  }
  // A sum's value at x (F: which 0, G: 1).
  u64 sum_at(unsigned k, unsigned which, u64 x) const {
    const u64* coefficients = sums[k][which][x & 3];
    const u64 base = mod.reduce(x);
    u64 value = 0;
    for (unsigned power = degree + 1; power-- > 0;)
      value = mod.reduce(mod.mul(value, base) + coefficients[power]);
    return value;
  }
};

// The sum of x^4 - 6 x^2 y^2 + y^4 over the disc x^2 + y^2 <= t, exactly: a column x at a
// time, with Y = floor(sqrt(t - x^2)), (2Y+1) x^4 - 6 x^2 (2 sum y^2) + 2 sum y^4 (y <= Y).
u64 disc_sum(const modular& mod, u64 t) {
  const u64 u = isqrt(t);
  i128 sum = 0;
  u64 y_last = u;
  for (u64 x = 0; x <= u; ++x) {
    while (y_last * y_last > t - x * x)
      --y_last;
    const i128 y = y_last;
    const i128 squares = y * (y + 1) * (2 * y + 1) / 3;                             // 2 sum y^2
    const i128 fourths = y * (y + 1) * (2 * y + 1) * (3 * y * y + 3 * y - 1) / 15;  // 2 sum y^4
    const i128 x2 = static_cast<i128>(x * x);
    const i128 column = (2 * y + 1) * x2 * x2 - 6 * x2 * squares + fourths;  // below 2^96
    sum += x == 0 ? column : 2 * column;
  }
  return reduce_signed(mod, sum);
}

// objem(b, t) by the hyperbola, a quotient at a time.
u64 count_with(const form_modulo& w, u64 t) {
  const modular& mod = w.mod;
  const u64 u = isqrt(t);
  u64 count = 1;
  for (unsigned k = 0; k < w.form.parts; ++k) {
    const part& pt = w.form.list[k];
    u128 sum = 0;  // below 2^16 2^61
    for (u64 i = 1; i <= u; ++i) {
      const u64 q = t / i;
      sum += static_cast<u128>(w.weight(pt.f, i)) * w.sum_at(k, 1, q) +
             static_cast<u128>(w.weight(pt.g, i)) * w.sum_at(k, 0, q);
    }
    const u64 corner = mod.mul(w.sum_at(k, 0, u), w.sum_at(k, 1, u));
    const u64 d = mod.reduce(reduce_wide(mod, sum) + negate(mod, corner));
    count = mod.reduce(count + mod.mul(w.factor[k], d));
  }
  if (w.disc_factor != 0) count = mod.reduce(count + mod.mul(w.disc_factor, disc_sum(mod, t)));
  return count;
}

// For i = first ... last: the sums over the c with i*i <= T - c*c of 2c q^power, q = (T -
// c*c)/i, by q's class modulo 4 (powers up to Degree, in 64 or 128 bits: up to 3 exactly,
// above with q^2 taken modulo p), then each part's f(i) times those sums with its G's coefficients
// and g(i) times them with its F's, with the parts' factors, modulo p.
template <unsigned Degree>
u64 divisors_part(const form_modulo& w, u64 big_t, u64 first, u64 last) {
  const modular& mod = w.mod;
  u64 total = 0;
  for (u64 i = first; i <= last; ++i) {
    // q = floor(x / i) for every x < 2^32 as the high word of x ceil(2^64 / i) (i >= 2).
    const u64 reciprocal = i == 1 ? 0 : ~u64{0} / i + 1;
    const u64 c_last = isqrt(big_t - i * i);
    struct powers {
      u64 zero = 0;    // sum of 2c: at most T
      u64 one = 0;     // 2c q: below T 2^31
      u128 two = 0;    // 2c q^2: below T 2^62
      u128 three = 0;  // 2c q^3: below T 2^93
      u128 four = 0;   // 2c s^2, s = q^2 mod p: below T 2^60
      u128 five = 0;   // 2c s^2 q: below T 2^91
    } by_class[4];
    u64 x = big_t - 1;  // T - c*c
    for (u64 c = 1; c <= c_last; x -= 2 * c + 1, ++c) {
      const u64 q = i == 1 ? x : static_cast<u64>((static_cast<u128>(x) * reciprocal) >> 64);
      powers& sums = by_class[q & 3];
      const u64 weight = 2 * c;
      sums.zero += weight;
      sums.one += weight * q;
      if constexpr (Degree >= 2) {
        const u64 square = q * q;
        sums.two += static_cast<u128>(weight * q) * q;
        if constexpr (Degree >= 3) sums.three += static_cast<u128>(weight * q) * square;
        if constexpr (Degree >= 4) {
          const u64 residue = mod.reduce(square);
          sums.four += static_cast<u128>(weight * residue) * residue;
          if constexpr (Degree >= 5)
            sums.five += static_cast<u128>(weight * residue) * (residue * q);
        }
      }
    }
    u64 power_sums[4][6];
    for (unsigned c = 0; c < 4; ++c) {
      const powers& sums = by_class[c];
      power_sums[c][0] = mod.reduce(sums.zero);
      power_sums[c][1] = mod.reduce(sums.one);
      power_sums[c][2] = reduce_wide(mod, sums.two);
      power_sums[c][3] = reduce_wide(mod, sums.three);
      power_sums[c][4] = reduce_wide(mod, sums.four);
      power_sums[c][5] = reduce_wide(mod, sums.five);
    }
    for (unsigned k = 0; k < w.form.parts; ++k) {
      u128 f_sums = 0;  // of F, for g(i); of G, for f(i)
      u128 g_sums = 0;
      for (unsigned c = 0; c < 4; ++c) {
        for (unsigned power = 0; power <= Degree; ++power) {
          f_sums += static_cast<u128>(w.sums[k][0][c][power]) * power_sums[c][power];
          g_sums += static_cast<u128>(w.sums[k][1][c][power]) * power_sums[c][power];
        }
      }
      const part& pt = w.form.list[k];
      const u64 d = mod.reduce(mod.mul(w.weight(pt.f, i), reduce_wide(mod, g_sums)) +
                               mod.mul(w.weight(pt.g, i), reduce_wide(mod, f_sums)));
      total = mod.reduce(total + mod.mul(w.factor[k], d));
    }
  }
  return total;
}

// The rest of sum over c of 2c objem(b, T - c*c): its 1 and the hyperbola's corners,
// -F(u) G(u) with u = floor(sqrt(T - c*c)), with the parts' factors.
u64 corners_part(const form_modulo& w, u64 big_t) {
  const modular& mod = w.mod;
  u64 total = 0;
  const u64 c_last = isqrt(big_t);
  u64 u = c_last;
  for (u64 c = 1; c <= c_last; ++c) {
    while (u * u > big_t - c * c)
      --u;
    u64 corner = 0;
    for (unsigned k = 0; k < w.form.parts; ++k) {
      corner =
          mod.reduce(corner + mod.mul(w.factor[k], mod.mul(w.sum_at(k, 0, u), w.sum_at(k, 1, u))));
    }
    total = mod.reduce(total + mod.mul(mod.reduce(2 * c), mod.reduce(1 + negate(mod, corner))));
  }
  return total;
}

// The disc's term of sum over c of 2c objem(10, T - c*c), 8/5 of the sum over the points
// (x, y) with x*x + y*y <= T of (x^4 - 6 x^2 y^2 + y^4) R (R + 1), R = floor(sqrt(T - x^2 -
// y^2)): over the eighth y <= x of lines x = first ... last, each point counted for its
// images (8 for 0 < y < x, 4 on the axes and the diagonal).
u64 disc_part(const form_modulo& w, u64 big_t, u64 first, u64 last) {
  const modular& mod = w.mod;
  u64 total = 0;
  for (u64 x = first; x <= last; ++x) {
    const u64 a = x * x;
    const u64 y_last = std::min(x, isqrt(big_t - a));
    u64 root = isqrt(big_t - a);
    i128 inside = 0;  // points counted 8 times, and 4: below 2^16 T^3 < 2^110
    i128 edges = 0;
    for (u64 y = 0; y <= y_last; ++y) {
      const u64 b = y * y;
      const u64 s = big_t - a - b;
      while (root * root > s)
        --root;
      const auto difference = static_cast<std::int64_t>(a > b ? a - b : b - a);
      const std::int64_t value =
          difference * difference - static_cast<std::int64_t>(4 * a * b);  // |value| < 2^62
      const i128 term = static_cast<i128>(value) * static_cast<std::int64_t>(root * (root + 1));
      (y == 0 || y == x ? edges : inside) += term;
    }
    total = mod.reduce(total + reduce_signed(mod, 4 * edges + 8 * inside));
  }
  return mod.mul(w.disc_factor, total);
}

// Steps a part takes at most: about this many quotients or points.
constexpr u64 part_steps = u64{1} << 18;

}  // namespace

std::uint64_t count(std::uint64_t b, std::uint64_t t, const modular& mod) {
  assert(has(b) && t < (u64{1} << 31) && mod.p() > b);
  return count_with(form_modulo(form_of(b), mod), t);
}

sum_over_c::sum_over_c(std::uint64_t b, std::span<const shift> targets, const modular& mod)
    : b_(b), mod_(mod) {
  assert(has(b) && mod.p() > b);
  for (const shift& target : targets) {
    const u64 big_t = target.target;
    assert(big_t < (u64{1} << 31));
    if (big_t == 0) continue;
    // The divisors i, whose quotients reach every c with i*i <= T - c*c, in runs of about
    // part_steps quotients.
    const u64 i_last = isqrt(big_t - 1);
    for (u64 i = 1; i <= i_last;) {
      const u64 first = i;
      u64 steps = 0;
      for (; i <= i_last && steps < part_steps; ++i)
        steps += isqrt(big_t - i * i) + 1;
      parts_.push_back({kind::divisors, target, first, i - 1, steps});
    }
    parts_.push_back({kind::corners, target, 0, 0, isqrt(big_t) + 1});
    if (b == 10) {
      const u64 x_last = isqrt(big_t);
      for (u64 x = 0; x <= x_last;) {
        const u64 first = x;
        u64 steps = 0;
        for (; x <= x_last && steps < part_steps; ++x)
          steps += std::min(x, isqrt(big_t - x * x)) + 1;
        parts_.push_back({kind::disc, target, first, x - 1, steps});
      }
    }
  }
}

std::uint64_t sum_over_c::sum(std::uint64_t index) const {
  const piece& p = parts_[index];
  const u64 big_t = p.target.target;
  const form_modulo w(form_of(b_), mod_);
  u64 sum = 0;
  switch (p.what) {
    case kind::corners:
      sum = corners_part(w, big_t);
      break;
    case kind::disc:
      sum = disc_part(w, big_t, p.first, p.last);
      break;
    case kind::divisors:
      switch (w.degree) {
        case 1:
          sum = divisors_part<1>(w, big_t, p.first, p.last);
          break;
        case 2:
          sum = divisors_part<2>(w, big_t, p.first, p.last);
          break;
        case 3:
          sum = divisors_part<3>(w, big_t, p.first, p.last);
          break;
        case 4:
          sum = divisors_part<4>(w, big_t, p.first, p.last);
          break;
        default:
          sum = divisors_part<5>(w, big_t, p.first, p.last);
      }
  }
  return mod_.mul(sum, p.target.weight);
}

}  // namespace ballsum::divisor_sums
