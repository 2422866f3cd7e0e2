// theta^b for odd b as theta times theta^(b-1), by a sieve of theta^(b-1)'s coefficients
// (theta_sieve.hpp).
//
// The sum over a segment. With d = i - first, s = T - i and P(d) = r(first) + ... +
// r(first + d - 1), W(T - i) = W(T - first) - V_0 - ... - V_(d-1) (V_t = V(T - first - t)),
// so that the segment's sum of r(i) W(T - i) over d < reach is
//   P(reach) W(T - first - reach) + sum over t of V_t P(t + 1):
// each point of the annulus adds its weight times a prefix sum, and no array of V is needed.
//
// Arithmetic: i < 2^31, so its odd part, divided by the primes found, stays below 2^31 in 32
// bits. The divisor sums of r_2, r_4 and r_6 are exact integers (r_2 / 4 at most d(i) < 2^11,
// sigma(i) < 2^34, |r_6's| <= sigma_2(i) < 1.65 i^2 < 2^63), those of r_8 and r_10 residues
// modulo p in Montgomery's form (montgomery, in modular.hpp). W is exact (below 2^31 2^17); a
// point's weight, below 2^19, times a prefix sum modulo p is below 2^49, summed in 128 bits.

#include "ballsum/closed_forms/theta_sieve.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <type_traits>

#include "ballsum/arithmetic/integer_roots.hpp"
#include "common/memory.hpp"

namespace ballsum::theta_sieve {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;
using u128 = unsigned __int128;

bool chi_negative(u64 q) {  // for odd q: chi(q) = -1
  return (q & 3) == 3;
}
// x mod p for a signed x, in 0 ... p-1.
u64 residue(const modular& mod, i64 x) {
  const u64 magnitude = mod.reduce(static_cast<u64>(x < 0 ? -x : x));
  return x < 0 && magnitude != 0 ? mod.p() - magnitude : magnitude;
}

// r_(b-1) (divisor_sums.hpp) through one multiplicative function h of i's odd part m: each
// divisor sum of r_6 and r_10 is one of two that differ by chi(m) (for odd d, chi(m/d) =
// chi(m) chi(d)) and by a power of 2 where i is even, so that, with i = 2^e m,
//   r_2(i)  = 4 h(m),                     h(q^a) = sum of chi(q)^j over j <= a
//   r_4(i)  = 8 (1 or 3) sigma(m)          (3 where i is even)
//   r_6(i)  = (16 4^e chi(m) - 4) h(m),    h = sum over d | m of chi(d) d^2
//   r_8(i)  = 16 (1 or 8 + ... + 8^e - 1) sigma_3(m)
//   r_10(i) = (4/5 + 64/5 16^e chi(m)) h(m) + 8/5 (the circle's),  h = sum of chi(d) d^4.
// A form gives h's value at an odd prime q and at q^a, their product, the value i starts
// with (its factor where that is known from e and m alone), and r(i) from the product and
// what is left of m (1 or a prime above sqrt(i)): a value congruent to r(i) modulo p, below
// 2^40.

// r_2: h(q^a) = a + 1 for q = 1, [a even] for q = 3 (mod 4); exact, below 4 d(i) < 2^13.
struct form_2 {
  using value = u32;
  static constexpr bool circle = false;
  const modular& mod;
  value start(unsigned, u32) const { return 4; }
  value at_prime(u64 q) const { return chi_negative(q) ? 0 : 2; }
  value at_prime_power(u64 q, unsigned a) const { return chi_negative(q) ? 1 - (a & 1) : a + 1; }
  value mul(value x, value y) const { return x * y; }
  u64 finish(value h, u32 left, u64, u32) const { return left == 1 ? h : h * at_prime(left); }
};

// r_4: sigma; exact, below 24 sigma(i) < 2^38.
struct form_4 {
  using value = u64;
  static constexpr bool circle = false;
  const modular& mod;
  value start(unsigned twos, u32) const { return twos == 0 ? 8 : 24; }
  value at_prime(u64 q) const { return q + 1; }
  value at_prime_power(u64 q, unsigned a) const {
    value sum = 1;
    value power = 1;
    for (unsigned j = 1; j <= a; ++j)
      sum += power *= q;
    return sum;
  }
  value mul(value x, value y) const { return x * y; }
  u64 finish(value h, u32 left, u64, u32) const { return left == 1 ? h : h * (u64{left} + 1); }
};

// r_6: h exact and signed, |h(m)| <= sigma_2(m) < 1.65 i^2 < 7.6 10^18 = bound, so that h +
// offset (a multiple of p from bound on) is not negative and below 2^64; its factor modulo
// p, in Montgomery's form, which the residue of h times it leaves plain (below 2p).
struct form_6 {
  using value = i64;
  static constexpr bool circle = false;
  static constexpr u64 bound = 7'600'000'000'000'000'000;
  const modular& mod;
  montgomery mont;
  u64 offset;
  u32 factor[32][2];  // 16 4^e chi - 4, for chi = 1 and -1

  explicit form_6(const modular& m)
      : mod(m), mont(static_cast<u32>(m.p())), offset((bound + m.p() - 1) / m.p() * m.p()) {
    u64 four = 1;  // 4^e
    for (unsigned e = 0; e < 32; ++e, four = m.mul(four, 4)) {
      const u64 sixteen = m.mul(16 % m.p(), four);
      factor[e][0] = mont.from_plain(static_cast<u32>(m.reduce(sixteen + m.p() - 4 % m.p())));
      factor[e][1] = mont.from_plain(static_cast<u32>(m.reduce(2 * m.p() - sixteen - 4 % m.p())));
    }
  }
  value start(unsigned, u32) const { return 1; }
  value at_prime_power(u64 q, unsigned a) const {
    const auto x = static_cast<i64>(chi_negative(q) ? -static_cast<i64>(q * q) : q * q);
    i64 sum = 1;
    i64 power = 1;
    for (unsigned j = 1; j <= a; ++j)
      sum += power *= x;
    return sum;
  }
  value at_prime(u64 q) const { return at_prime_power(q, 1); }
  value mul(value x, value y) const { return x * y; }
  u64 finish(value h, u32 left, u64 i, u32) const {
    if (left != 1) h *= at_prime(left);
    const auto twos = static_cast<unsigned>(std::countr_zero(i));
    const u32 residue = static_cast<u32>(mod.reduce(static_cast<u64>(h) + offset));
    return mont.lazy_mul(residue, factor[twos][chi_negative(i >> twos) ? 1 : 0]);
  }
};

// r_8 and r_10: h modulo p in Montgomery's form (values below 2p stand for their residues:
// montgomery's lazy forms), the factor in the value i starts with, and r too in Montgomery's
// form.
template <unsigned power>
struct form_modular {
  using value = u32;
  static constexpr bool circle = power == 10;
  static constexpr bool montgomery_form = true;
  const modular& mod;
  montgomery mont;
  u32 one;
  u32 factor[32][2];     // 16 (1 or 8 + ... + 8^e - 1), or 4/5 + 64/5 16^e chi (chi = 1, -1)
  u32 circle_images[2];  // 8/5 times 4 and 8 (a point's images), times 2^64 modulo p

  explicit form_modular(const modular& m)
      : mod(m), mont(static_cast<u32>(m.p())), one(mont.from_plain(1)) {
    const u64 p = m.p();
    const u64 fifth = power == 10 ? m.inverse(5) : 1;
    u64 running = 1;  // 8^e or 16^e
    u64 eights = 0;   // 8 + ... + 8^e
    for (unsigned e = 0; e < 32; ++e) {
      if (power == 8) {
        const u64 at_two = e == 0 ? 1 : m.reduce(eights + p - 1);
        factor[e][0] = factor[e][1] = mont.from_plain(static_cast<u32>(m.mul(at_two, 16 % p)));
        running = m.mul(running, 8);
        eights = m.reduce(eights + running);
      } else {
        const u64 four_fifths = m.mul(4, fifth);
        const u64 rest = m.mul(m.mul(64 % p, fifth), running);
        factor[e][0] = mont.from_plain(static_cast<u32>(m.reduce(four_fifths + rest)));
        factor[e][1] = mont.from_plain(static_cast<u32>(m.reduce(four_fifths + p - rest)));
        running = m.mul(running, 16);
      }
    }
    // A plain residue times c 2^64 gives (that times c) in Montgomery's form.
    const u64 eight_fifths = power == 10 ? m.mul(8 % p, fifth) : 0;
    for (unsigned i = 0; i < 2; ++i) {
      const u32 c = mont.from_plain(static_cast<u32>(m.mul(eight_fifths, (4U << i) % p)));
      circle_images[i] = mont.from_plain(c);
    }
  }
  value start(unsigned twos, u32 odd) const {
    return factor[twos][power == 10 && chi_negative(odd) ? 1 : 0];
  }
  // h(q^a) = sum over j <= a of x^j, x = q^3 (r_8) or chi(q) q^4 (r_10).
  u32 x_of(u64 q) const {
    const u32 base = mont.from_plain(static_cast<u32>(q));
    const u32 square = mont.lazy_mul(base, base);
    if constexpr (power == 8) {
      return mont.lazy_mul(square, base);
    } else {
      const u32 fourth = mont.lazy_mul(square, square);
      return chi_negative(q) ? mont.lazy_negate(fourth) : fourth;
    }
  }
  value at_prime_power(u64 q, unsigned a) const {
    const u32 x = x_of(q);
    u32 sum = one;
    u32 x_power = one;
    for (unsigned j = 1; j <= a; ++j)
      sum = mont.lazy_add(sum, x_power = mont.lazy_mul(x_power, x));
    return sum;
  }
  value at_prime(u64 q) const { return mont.lazy_add(one, x_of(q)); }
  value mul(value x, value y) const { return mont.lazy_mul(x, y); }
  u64 finish(value h, u32 left, u64, u32 circle_term) const {
    if (left != 1) h = mont.lazy_mul(h, at_prime(left));
    return circle ? mont.lazy_add(h, circle_term) : h;
  }
};

template <class Form>
constexpr bool montgomery_form = requires {
  Form::montgomery_form;
};

struct sieving_prime {
  u32 q;
  u32 inverse;  // 1/q modulo 2^32
  u32 limit;    // x is a multiple of q exactly where x * inverse <= limit (modulo 2^32)
  u32 powers;   // where h(q^2), h(q^3), ... begin in the plan's table
  u64 at_q;     // h(q), as the form keeps it
};

u32 inverse_mod_2_32(u32 q) {
  u32 x = q;  // right to 3 bits for odd q
  for (int i = 0; i < 4; ++i)
    x *= 2 - q * x;
  return x;
}

// The odd primes up to `last`.
std::vector<u32> odd_primes(u64 last) {
  std::vector<bool> composite(last + 1);
  std::vector<u32> list;
  for (u64 q = 3; q <= last; q += 2) {
    if (composite[q]) continue;
    list.push_back(static_cast<u32>(q));
    for (u64 multiple = q * q; multiple <= last; multiple += 2 * q)
      composite[multiple] = true;
  }
  return list;
}

// Calls body with the form of r_power.
template <class Body>
decltype(auto) with_form(u64 power, const modular& mod, Body&& body) {
  switch (power) {
    case 2:
      return body(form_2{mod});
    case 4:
      return body(form_4{mod});
    case 6:
      return body(form_6(mod));
    case 8:
      return body(form_modular<8>(mod));
    default:
      return body(form_modular<10>(mod));
  }
}

}  // namespace

struct sum_over_c::plan {
  u64 b;
  modular mod;
  std::vector<shift> targets;
  u64 segment;
  u64 span;    // targets i of a part: a whole number of segments
  u64 last_i;  // the largest target
  std::vector<sieving_prime> primes;
  std::vector<u64> prime_powers;  // h(q^e) for e >= 2 and q^e <= last_i

  plan(u64 power, std::span<const shift> t, const modular& m, u64 s)
      : b(power), mod(m), targets(t.begin(), t.end()), segment(s), span(s * 64), last_i(0) {
    for (const shift& target : targets)
      last_i = std::max(last_i, target.target);
    with_form(b - 1, mod, [&](const auto& form) {
      for (const u32 q : odd_primes(isqrt(last_i))) {
        const sieving_prime sp{q, inverse_mod_2_32(q), ~u32{0} / q,
                               static_cast<u32>(prime_powers.size()),
                               static_cast<u64>(form.at_prime(q))};
        unsigned a = 2;
        for (u64 q_power = u64{q} * q; q_power <= last_i; q_power *= q, ++a)
          prime_powers.push_back(static_cast<u64>(form.at_prime_power(q, a)));
        primes.push_back(sp);
      }
      return 0;
    });
  }
  bool circle() const { return b == 11; }
};

namespace {

// A line x of the eighth y <= x of the plane, walked from where it was left: its next y.
using line_states = std::vector<std::int64_t>;

}  // namespace

class sum_over_c::scratch {
 public:
  explicit scratch(const plan& pl)
      : rest(pl.segment),
        values(pl.segment),
        prefix(pl.segment + 1),
        circle(pl.circle() ? pl.segment : 0),
        next_multiple(pl.primes.size()),
        circle_next(isqrt(pl.last_i) + 2),
        top(pl.targets.size(), line_states(isqrt(pl.last_i) + 2)),
        low(pl.targets.size()),
        high(pl.targets.size()),
        w(pl.targets.size()) {}

  common::table<u32> rest;         // what is left of i's odd part
  common::table<u64> values;       // h's product so far, as the form keeps it
  common::table<u64> prefix;       // r(i) summed exactly, as the form gives r: P(0) ... P(count)
  common::table<u32> circle;       // r_10's last term, plain
  std::vector<u64> next_multiple;  // of each sieving prime, from the segment on
  line_states circle_next;         // the circle's lines, walked upwards
  u64 circle_low = 0;              // its lines below are done
  std::int64_t circle_high = -1;   // and those above not started
  std::vector<line_states> top;    // each target's lines, walked downwards
  std::vector<u64> low;
  std::vector<std::int64_t> high;
  std::vector<u64> w;  // W(T - i) at the segment's first i, exactly
};

sum_over_c::sum_over_c(std::uint64_t b, std::span<const shift> targets, const modular& mod,
                       std::uint64_t segment)
    : plan_(std::make_unique<plan>(b, targets, mod, segment)) {
  assert(has(b) && mod.p() > b && segment >= 64 && (segment & (segment - 1)) == 0);
}

sum_over_c::~sum_over_c() = default;

std::uint64_t sum_over_c::parts() const {
  return plan_->targets.empty() ? 0 : plan_->last_i / plan_->span + 1;
}

std::uint64_t sum_over_c::steps(std::uint64_t part) const {
  const u64 first = part * plan_->span;
  return std::min(first + plan_->span, plan_->last_i + 1) - first;
}

std::uint64_t sum_over_c::scratch_bytes() const {
  const auto cost = [](u64 bytes) { return common::table_memory::cost(bytes); };
  const u64 segment = plan_->segment;
  const u64 tables = cost(segment * 4) + cost(segment * 8) + cost((segment + 1) * 8) +
                     (plan_->circle() ? cost(segment * 4) : 0);
  const u64 lines = (plan_->targets.size() + 1) * (isqrt(plan_->last_i) + 2) * sizeof(std::int64_t);
  return tables + lines + plan_->primes.size() * sizeof(u64) + (u64{16} << 10);
}

sum_over_c::scratch_ptr sum_over_c::make_scratch() const {
  return scratch_ptr(new scratch(*plan_));
}

void sum_over_c::scratch_deleter::operator()(scratch* space) const {
  delete space;
}

namespace {

// Where a run of segments starts at `first`: each prime's first multiple, each line of the
// circle's next point.
void start_sieve(const sum_over_c::plan& pl, sum_over_c::scratch& space, u64 first) {
  for (std::size_t n = 0; n < pl.primes.size(); ++n) {  // from q itself: 0 has no factors
    const u64 q = pl.primes[n].q;
    space.next_multiple[n] = std::max(q, (first + q - 1) / q * q);
  }
  if (pl.circle()) {  // lines x with x*x < first: from ceil(sqrt(first - x*x)) on
    space.circle_low = 0;
    space.circle_high = first == 0 ? -1 : static_cast<std::int64_t>(isqrt(first - 1));
    for (std::int64_t x = 0; x <= space.circle_high; ++x) {
      const auto ux = static_cast<u64>(x);
      space.circle_next[ux] = static_cast<std::int64_t>(ceil_sqrt(first - ux * ux));
    }
  }
}

// r_10's last term for first <= i < first + count, with its factor, in Montgomery's form, into
// space.circle: the points of the annulus first <= x*x + y*y < end with y <= x, each for its
// images (`images`: the factor times 4 and 8, in Montgomery's form).
void circle_terms(const modular& mod, const montgomery& mont, const u32* images,
                  sum_over_c::scratch& space, u64 first, u64 count) {
  const u64 end = first + count;
  u32* const circle = space.circle.data();
  std::fill(circle, circle + count, 0);
  while (static_cast<u64>((space.circle_high + 1) * (space.circle_high + 1)) < end) {
    ++space.circle_high;
    space.circle_next[static_cast<u64>(space.circle_high)] = 0;
  }
  while (2 * space.circle_low * space.circle_low < first)
    ++space.circle_low;
  for (auto x = static_cast<std::int64_t>(space.circle_low); x <= space.circle_high; ++x) {
    const auto ux = static_cast<u64>(x);
    const u64 a = ux * ux;
    auto y = static_cast<u64>(space.circle_next[ux]);
    for (; y <= ux && a + y * y < end; ++y) {
      const u64 bb = y * y;
      const auto difference = static_cast<i64>(a > bb ? a - bb : bb - a);
      const i64 v = difference * difference - static_cast<i64>(4 * a * bb);  // |v| < 2^62
      const u64 d = a + bb - first;
      circle[d] = mont.lazy_add(circle[d], mont.lazy_mul(static_cast<u32>(residue(mod, v)),
                                                         images[y == 0 || y == ux ? 0 : 1]));
    }
    space.circle_next[ux] = static_cast<std::int64_t>(y);
  }
}

// r(i) for i = first ... first + count - 1 (count up to a segment) into r[0 ... count), as
// the form gives it (exactly below 2^40, or modulo p, plainly or in Montgomery's form), the
// segments before in order since start_sieve.
template <class Form>
void sieve(const Form& form, const sum_over_c::plan& pl, sum_over_c::scratch& space, u64 first,
           u64 count, u64* r) {
  using value = typename Form::value;
  const u64 end = first + count;
  u32* const rest = space.rest.data();
  auto* const values = reinterpret_cast<value*>(space.values.data());

  // The power of 2, then every odd prime up to sqrt(end - 1), divided out.
  for (u64 d = first == 0 ? 1 : 0; d < count; ++d) {
    const u64 i = first + d;
    const auto twos = static_cast<unsigned>(std::countr_zero(i));
    const auto odd = static_cast<u32>(i >> twos);
    rest[d] = odd;
    values[d] = form.start(twos, odd);
  }
  if (first == 0) {
    rest[0] = 1;
    values[0] = form.start(0, 1);
  }
  for (std::size_t n = 0; n < pl.primes.size(); ++n) {
    const sieving_prime& sp = pl.primes[n];
    const u64 q = sp.q;
    if (q * q >= end) break;
    u64 j = space.next_multiple[n];
    if (j < first) j = (first + q - 1) / q * q;  // a prime only now reached (first > 0)
    const auto at_q = static_cast<value>(sp.at_q);
    for (; j < end; j += q) {
      const u64 d = j - first;
      u32 x = rest[d] * sp.inverse;                // exact: q divides it
      if (x * sp.inverse > sp.limit) [[likely]] {  // q once
        rest[d] = x;
        values[d] = form.mul(values[d], at_q);
        continue;
      }
      unsigned a = 1;
      do {
        x *= sp.inverse;
        ++a;
      } while (x * sp.inverse <= sp.limit);
      rest[d] = x;
      values[d] = form.mul(values[d], static_cast<value>(pl.prime_powers[sp.powers + a - 2]));
    }
    space.next_multiple[n] = j;
  }
  const u32* const circle = space.circle.data();
  if constexpr (Form::circle) {
    circle_terms(pl.mod, form.mont, form.circle_images, space, first, count);
  }

  // What is left of i is 1 or a prime above sqrt(i).
  for (u64 d = first == 0 ? 1 : 0; d < count; ++d)  // r(0) = 1, below
    r[d] = form.finish(values[d], rest[d], first + d, Form::circle ? circle[d] : 0);
  if (first == 0) {
    if constexpr (montgomery_form<Form>) {
      r[0] = form.one;
    } else {
      r[0] = 1;
    }
  }
}

}  // namespace

std::uint64_t sum_over_c::sum(std::uint64_t part, scratch& space) const {
  const plan& pl = *plan_;
  const modular& mod = pl.mod;
  const u64 part_first = part * pl.span;
  const u64 part_end = std::min(part_first + pl.span, pl.last_i + 1);

  start_sieve(pl, space, part_first);
  for (std::size_t t = 0; t < pl.targets.size(); ++t) {
    const u64 big_t = pl.targets[t].target;
    if (part_first > big_t) continue;
    const u64 s_high = big_t - part_first;
    space.w[t] = w_at(s_high);
    // Lines x with 2 x*x > s_high have points above it: from floor(sqrt(s_high - x*x)) down;
    // those below enter, whole, as the segments' s come down to them.
    auto x = static_cast<std::int64_t>(isqrt(s_high));
    space.high[t] = x;
    for (; x >= 1 && 2 * x * x > static_cast<std::int64_t>(s_high); --x) {
      const auto ux = static_cast<u64>(x);
      space.top[t][ux] = static_cast<std::int64_t>(isqrt(s_high - ux * ux));
    }
    space.low[t] = static_cast<u64>(x + 1);
  }

  return with_form(pl.b - 1, mod, [&](const auto& form) {
    u128 total = 0;
    u64* const prefix = space.prefix.data();
    for (u64 first = part_first; first < part_end; first += pl.segment) {
      const u64 count = std::min(pl.segment, part_end - first);
      // r into prefix[1 ...], then summed in place: prefix[d] = P(d).
      sieve(form, pl, space, first, count, prefix + 1);
      prefix[0] = 0;
      for (u64 d = 1; d <= count; ++d)  // below 2^15 2^40
        prefix[d] += prefix[d - 1];

      for (std::size_t t = 0; t < pl.targets.size(); ++t) {
        const u64 big_t = pl.targets[t].target;
        if (first > big_t) continue;
        const u64 reach = std::min(count, big_t - first + 1);  // i = first ... first + reach - 1
        const u64 s_high = big_t - first;
        const u64 s_low = s_high - (reach - 1);
        line_states& top = space.top[t];
        while (space.high[t] >= 1 && static_cast<u64>(space.high[t] * space.high[t]) > s_high)
          --space.high[t];
        while (space.low[t] > 1 && 2 * (space.low[t] - 1) * (space.low[t] - 1) >= s_low) {
          --space.low[t];
          top[space.low[t]] = static_cast<std::int64_t>(space.low[t]);
        }
        // Each point (x, y) of the annulus s_low <= x*x + y*y <= s_high, y <= x, for the
        // points (c, x') with c >= 1 it stands for: c = x with x' = +-y (or 0), and c = y with
        // x' = +-x (where y > 0).
        u128 points = 0;
        u64 weights = 0;  // V over the annulus: below 2^32 per s, 2^47 in all
        for (auto x = static_cast<std::int64_t>(space.low[t]); x <= space.high[t]; ++x) {
          const auto ux = static_cast<u64>(x);
          const u64 a = ux * ux;
          std::int64_t y = top[ux];
          for (; y >= 0 && a + static_cast<u64>(y * y) >= s_low; --y) {
            const auto uy = static_cast<u64>(y);
            const u64 weight = uy == 0 ? 2 * ux : uy == ux ? 4 * ux : 4 * (ux + uy);
            points += static_cast<u128>(weight) * prefix[s_high - a - uy * uy + 1];
            weights += weight;
          }
          top[ux] = y;
        }
        space.w[t] -= weights;
        u64 segment_sum = mod.reduce(mod.mul(mod.reduce(prefix[reach]), mod.reduce(space.w[t])) +
                                     static_cast<u64>(points % mod.p()));
        if constexpr (montgomery_form<std::decay_t<decltype(form)>>) {
          segment_sum = form.mont.to_plain(static_cast<u32>(segment_sum));
        }
        total += static_cast<u128>(segment_sum) * pl.targets[t].weight;
      }
    }
    return static_cast<u64>(total % mod.p());
  });
}

// The sum of 2c (2 floor(sqrt(x - c*c)) + 1) over c >= 1: the points (c, y) column by column.
std::uint64_t w_at(std::uint64_t x) {
  u64 sum = 0;
  u64 root = isqrt(x);
  for (u64 c = 1; c * c <= x; ++c) {
    while (root * root > x - c * c)
      --root;
    sum += 2 * c * (2 * root + 1);
  }
  return sum;
}

std::vector<std::uint64_t> coefficients(std::uint64_t b, std::uint64_t from, std::uint64_t count,
                                        const modular& mod, std::uint64_t segment) {
  const shift last[] = {{from + count - 1, 1}};
  const sum_over_c::plan pl(b, last, mod, segment);
  sum_over_c::scratch space(pl);
  std::vector<std::uint64_t> list;
  std::vector<u64> r(segment);
  start_sieve(pl, space, from);
  with_form(b - 1, mod, [&](const auto& form) {
    for (u64 first = from; first < from + count; first += segment) {
      const u64 part = std::min(segment, from + count - first);
      sieve(form, pl, space, first, part, r.data());
      for (u64 d = 0; d < part; ++d) {
        if constexpr (montgomery_form<std::decay_t<decltype(form)>>) {
          list.push_back(form.mont.to_plain(static_cast<u32>(r[d])));
        } else {
          list.push_back(mod.reduce(r[d]));
        }
      }
    }
    return 0;
  });
  return list;
}

}  // namespace ballsum::theta_sieve
