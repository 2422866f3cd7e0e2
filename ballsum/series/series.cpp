// The lattice-ball sum through a power of the theta series.
//
// Let theta(q) = sum over all integers c of q^(c*c) = 1 + 2 (q + q^4 + q^9 + ...). Its power
// F = theta^e has as coefficient f_j the number of integer vectors of length e with squared
// length exactly j, so objem(e, J) = f_0 + ... + f_J. By symmetry every coordinate
// contributes the same to the sum of the L1 norms, so with e = n-1
//
//   objem2(n, K) = n * sum over c >= 1 of 2c * objem(n-1, K - c*c).
//
// Everything is modulo a prime p (m in the program; small primes in the tests), and K < 3p.
//
// The exponent. Modulo p, theta(q)^p = theta(q^p) (the p-th power of a sum is the sum of the
// p-th powers, and c^p = c), so with e = a p + b, 0 <= b < p,
//
//   theta^e = theta(q^p)^a theta^b = (1 + 2a q^p + 2a(a-1) q^(2p) + ...) G,  G = theta^b,
//
// and below q^(3p) f_j = g_j + 2a g_(j-p) + 2a(a-1) g_(j-2p) (exponent.hpp's split and
// shifts). G comes from the recurrence below, with the exponent b itself (the program takes
// the series only where theta^b has no closed form, b > 11; the tests take it for every b,
// as a way to the sum that shares nothing with the closed forms).
//
// The recurrence. G = theta^b satisfies theta * G' = b * theta' * G. Comparing the
// coefficients of q^(j-1):
//
//   j g_j = sum over c >= 1, c*c <= j of 2 ((b+1) c*c - j) g_(j - c*c) = 2(b+1) W_j - 2j B_j,
//
// with B_j = sum over c of g_(j - c*c) and W_j = sum over c of c*c g_(j - c*c): the part that
// costs sqrt(j) steps per coefficient is two sums over the same stored values, and one
// division by j per coefficient is left. Modulo p that division needs p not to divide j: it
// holds below p. At j = p and 2p, the sums are taken modulo p^2 instead, from coefficients
// known modulo p^2: then the right side is a multiple of p, and g_j mod p is it divided by p
// and then by j/p. So the coefficients up to p floor(K/p) (the square's end) are computed modulo
// p^2 (each j there but p is a unit modulo p^2), as two base-p digits g = gamma + p delta, and the
// rest modulo p. The digit delta of g_p itself may be anything: an error of p x in g_p makes errors
// in the coefficients up to 2p that add to the sum at 2p p x sum over c of 2(b+1) c*c
// g_(p - c*c), a multiple of p^2 by the recurrence at p (so 0 is stored). Modulo p^2,
//
//   B = B(gamma) + p B(delta) and W = W(gamma) + p W(delta),
//
// where the sums of gamma are needed whole (the exact sweep) and those of delta modulo p only
// (the sweep the rest of the series uses).
//
// Layout of the work. A term of target j reads the coefficient c*c before it, so the terms of
// a range of S targets with c*c >= S read only coefficients before the range, which are final:
// they can be summed in any order. The targets are finished in pieces; before a piece is
// finished, its terms with c*c >= its size are summed (the sweep, series_kernel.hpp), a tile
// of c at a time over all its targets, so that each coefficient read comes back for the next
// values of c while it is still in the caches. Then the piece is split into `fan` smaller
// pieces, each swept for the values of c between its size's root and its parent's, and so on
// down to pieces of `base` targets, whose few terms with c*c < base are summed one target at a
// time, in order, as each coefficient is finished. The targets up to the square's end are one run
// of pieces (the square's phase), those after it another (the plain phase).
//
// The pieces of the top level are shared among threads: while the caller's thread finishes
// one, the others work out the inverses of the next one's targets and sweep its terms with
// c*c >= twice the piece (which read only coefficients before the piece being finished), each
// into accumulators of its own; the remaining terms of the next piece follow once it is
// finished. Then, while the caller's thread finishes that one, the others gather what all but
// the first of them swept into the first one's accumulators, a block of targets at a time,
// ahead of the finishing, which reads two sets of sums: its own and those. Sums come out the
// same however they are shared.

#include "ballsum/series/series.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/arithmetic/k_limit.hpp"
#include "ballsum/arithmetic/modular.hpp"
#include "ballsum/running/thresholds.hpp"
#include "ballsum/running/workers.hpp"
#include "ballsum/series/kernel.hpp"
#include "common/limits.hpp"
#include "common/memory.hpp"
#include "common/modulus.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 base = kernel::row;  // targets finished one at a time, in order
constexpr u64 fan = 16;            // smaller pieces a piece is finished in
constexpr u64 block = 4096;        // targets inverted, or gathered, at a time

// The largest c with c*c <= x.
u64 isqrt(u64 x) {
  u64 c = 0;
  for (u64 step = u64{1} << 16; step != 0; step >>= 1) {
    if ((c + step) * (c + step) <= x) c += step;
  }
  return c;
}

// The smallest c with c*c >= x.
u64 ceil_sqrt(u64 x) {
  const u64 c = isqrt(x);
  return c * c == x ? c : c + 1;
}

u64 round_up(u64 x, u64 to) {
  return (x + to - 1) / to * to;
}

u64 blocks(u64 targets) {
  return (targets + block - 1) / block;
}

// Targets per top-level piece. A piece's finishing, on the caller's thread alone, is the
// critical path: its sweeps below the top level take about P sqrt(P) terms of a piece of P
// targets, K sqrt(P) in all. The top level's sweeps, (2/3) K^1.5 terms less those, are shared
// by the other threads, and the shorter the pieces the more each of their reads costs (each
// comes back for fewer values of c): about (1 + 3 sqrt(K) / P) times as much, as measured on
// a 15-CPU AMD EPYC (Zen 5) with one thread at k = 3000 and 6000 and P = 2^14 ... 2^18. So the
// piece is the power of two that takes the least time by that count: the finishing or the
// sweeps on the threads but the caller's, whichever is the longer, and the handing out of the
// pieces (both, one after the other, on one thread); from 4096 on unless K is smaller, and at
// most 2^18 (4 MB of accumulators a thread). Measured with 1, 2, 4, 8 and 15 threads at k = 3000,
// 6000 and 12000 (bench/threads; bench/LOG.md, "Pieces and threads"). From K = 2^28 on, 2^19
// whatever the threads, and 2^17 in the square's phase, as measured by paired whole runs and by
// pieces swept at j = 10^9 (bench/LOG.md, "ballsum's piece sizes"). The time, in terms, the plain
// phase takes with pieces of `piece` on `threads` threads, by the count above.
double modelled_time(u64 big_k, u64 piece, unsigned threads) {
  const auto k = static_cast<double>(big_k);
  const auto p = static_cast<double>(piece);
  const double finishing = k * std::sqrt(p);
  const double sweeps =
      std::max(0.0, 2.0 / 3 * k * std::sqrt(k) * (1 + 3 * std::sqrt(k) / p) - finishing);
  if (threads <= 1) return finishing + sweeps;
  // Shared, the finishing is slowed by the sweeps beside it (half as long again, measured),
  // and each piece is handed out and waited for: some 20 us a thread, a few 10^5 terms.
  const double handing = k / p * threads * 3e5;
  return std::max(1.5 * finishing, sweeps / (threads - 1)) + handing;
}

u64 default_piece(u64 big_k, bool square, unsigned threads) {
  if (square) return std::min(u64{1} << 17, std::max(std::bit_ceil(big_k), base));
  if (big_k >= (u64{1} << 28)) return u64{1} << 19;
  u64 best = shortest_piece(big_k);
  for (u64 piece = best * 2; piece <= (u64{1} << 18) && piece / 2 < big_k; piece *= 2) {
    if (modelled_time(big_k, piece, threads) < modelled_time(big_k, best, threads)) best = piece;
  }
  return best;
}

// The threads that pay for k*k = big_k, of up to `usable`: the fewest whose modelled time is
// within a twentieth of the least (from K = 2^28 on, and for the square's phase, all of them).
unsigned paying_threads(u64 big_k, unsigned usable) {
  if (usable <= 1 || big_k >= (u64{1} << 28)) return std::max(usable, 1U);
  std::vector<double> times;
  for (unsigned t = 1; t <= usable; ++t)
    times.push_back(modelled_time(big_k, default_piece(big_k, false, t), t));
  const double least = *std::min_element(times.begin(), times.end());
  unsigned t = 1;
  while (times[t - 1] > 1.05 * least)
    ++t;
  return t;
}

// Values in the tables of a series (see below): the coefficients (their low digits) and the
// high digits up to the square's end, each with `base` zeros on either side; the inverses of
// the targets of the two pieces in flight; and the accumulators of a piece, per thread and
// piece in flight: two arrays each, the sweep's B and W (32-bit) and, in the square's phase,
// the exact sweep's two words.
u64 coefficient_count(u64 last) {
  return base + last + 1 + base;
}
u64 inverse_count(u64 piece) {
  return 2 * piece;
}
u64 accumulator_count(unsigned threads, u64 piece) {
  return u64{threads} * 2 * 2 * (piece + base);
}

// The accumulators of a piece that one thread sweeps into: the sweep's B and W (32-bit) and,
// in the square's phase, the exact sweep's two words (series_kernel.hpp), for the targets
// from `first` on.
struct piece_sums {
  u32* acc_b;
  u32* acc_w;
  u64* acc_digits;  // null in the plain phase
  u64* acc_high;
  u64 first;

  // The same accumulators for the targets from `target` on.
  piece_sums from(u64 target) const {
    const u64 at = target - first;
    if (acc_digits == nullptr) return {acc_b + at, acc_w + at, nullptr, nullptr, target};
    return {acc_b + at, acc_w + at, acc_digits + at, acc_high + at, target};
  }
};

// The sums of a piece that the threads besides the caller's swept: in the accumulators of the
// first of them, the others' added in a block of targets at a time (see compute_phase).
struct others_sums {
  piece_sums sums;
  const std::atomic<u64>* gathered;  // per block: `mark` once it is added in; null: no others
  u64 mark;

  // Returns once the sums of the target `at` from the piece's first are all in `sums`.
  void wait(u64 at) const {
    if (gathered == nullptr) return;
    const std::atomic<u64>& done = gathered[at / block];
    for (u64 now = done.load(std::memory_order_acquire); now != mark;
         now = done.load(std::memory_order_acquire)) {
      done.wait(now, std::memory_order_acquire);
    }
  }
};

// A run of targets first ... last finished in pieces of one size: the square's phase or the
// plain one. Pieces are numbered from 0.
struct phase {
  u64 first;
  u64 last;
  bool square;
  u64 piece;

  u64 pieces() const { return (last - first + piece) / piece; }
  u64 begin(u64 index) const { return first + index * piece; }
  u64 end(u64 index) const { return std::min(begin(index) + piece, last + 1); }
  // Targets a sweep of a piece covers (whole rows; past `last` they are never finished).
  u64 swept(u64 index) const { return round_up(end(index) - begin(index), base); }
  // One past the largest c of any term: c*c <= last exactly for c < c_limit().
  u64 c_limit() const { return isqrt(last) + 1; }
  // Values of c the top level sweeps for every piece: c_top_level() <= c < c_limit().
  u64 c_top_level() const { return std::min(ceil_sqrt(piece), c_limit()); }
};

// The coefficients of G = theta^power for targets 1 ... K, piece by piece (see above).
class series {
 public:
  series(const series_plan& plan, kernel::sweep_function sweep_kernel,
         kernel::exact_function exact_kernel)
      : mod_(plan.prime()),
        kernel_modulus_(kernel::kernel_modulus(plan.prime())),
        plan_(plan),
        twice_power_plus_one_(mod_.reduce(2 * (plan.power() + 1))),
        twice_power_plus_one_square_(mod_.reduce_square(2 * (plan.power() + 1))),
        two_32_(mod_.reduce_square(u64{1} << 32)),
        sweep_(sweep_kernel),
        exact_(exact_kernel),
        storage_(coefficient_count(plan.big_k())),
        low_(storage_.data() + base),
        inverses_(inverse_count(std::max(plan.square_piece(), plan.plain_piece()))),
        inverses_stride_(inverses_.size() / 2) {
    low_[0] = 1;
    if (plan.square_end() > 0) {
      high_storage_ = common::table<u32>(coefficient_count(plan.square_end()));
      high_ = high_storage_.data() + base;
    }
  }

  const series_plan& plan() const { return plan_; }
  // The coefficients' low digits (g_0 at [0]) and high digits (null once released).
  u32* low() const { return low_; }
  u32* high() const { return high_; }
  // The square's phase, if there is one, then the plain phase, if there is one.
  std::array<std::optional<phase>, 2> phases() const {
    std::array<std::optional<phase>, 2> list;
    const u64 square_end = plan_.square_end();
    if (square_end > 0) list[0] = phase{1, square_end, true, plan_.square_piece()};
    if (square_end < plan_.big_k()) {
      list[1] = phase{square_end + 1, plan_.big_k(), false, plan_.plain_piece()};
    }
    return list;
  }
  // Maps in the pages of the coefficients' tables, a huge page a chunk shared among `team`,
  // before the series starts. Their first writes are the finishing's, on the caller's thread
  // (the run's critical path), where each page would otherwise wait on the kernel's zeroing of
  // it: 0.1 to 0.5 s of a run of k = 6000 on 15 CPUs of an AMD EPYC (Zen 5) in a virtual
  // machine, which varies from run to run (bench/LOG.md, "the finishing, part by part").
  void map_in(workers& team) const {
    const std::array<std::pair<const common::table<u32>*, u64>, 2> tables = {
        {{&storage_, coefficient_count(plan_.big_k())},
         {&high_storage_, plan_.square_end() > 0 ? coefficient_count(plan_.square_end()) : 0}}};
    constexpr u64 chunk = common::table_memory::huge_page / sizeof(u32);
    const u64 low_chunks = (tables[0].second + chunk - 1) / chunk;
    const u64 high_chunks = (tables[1].second + chunk - 1) / chunk;
    team.post(low_chunks + high_chunks, [&](unsigned, u64 index) {
      const auto& [table, count] = tables[index < low_chunks ? 0 : 1];
      const u64 from = (index < low_chunks ? index : index - low_chunks) * chunk;
      table->map_in(from, std::min(chunk, count - from));
    });
    team.finish();
  }

  // The high digits are read no more once the square's phase is done.
  void release_high_digits() {
    high_storage_.release();
    high_ = nullptr;
  }

  // Sweeps `count` targets from `first` on into `sums`, for c_begin <= c < c_stop: in the
  // square's phase both digits, the low one whole and the high one modulo p; in the plain
  // phase the coefficients modulo p. The two digits are swept one after the other (one sweep
  // of both took 1.2 to 1.6 times as long: bench/LOG.md, "The square's phase's sweeps").
  void sweep(const phase& ph, const piece_sums& sums, u64 first, u64 count, u64 c_begin,
             u64 c_stop) const {
    if (c_begin >= c_stop) return;
    const piece_sums at = sums.from(first);
    if (ph.square) {
      exact_({low_, at.acc_digits, at.acc_high, first, count, c_begin, c_stop});
      sweep_({high_, at.acc_b, at.acc_w, first, count, c_begin, c_stop, kernel::default_reach,
              kernel_modulus_});
    } else {
      sweep_({low_, at.acc_b, at.acc_w, first, count, c_begin, c_stop, kernel::default_reach,
              kernel_modulus_});
    }
  }

  // The inverses of the targets of piece `index` in block `number` (of `block` targets),
  // for the piece's finishing.
  void invert_block(const phase& ph, u64 index, u64 number) {
    const u64 from = ph.begin(index) + number * block;
    invert(inverses_of(index) + number * block, from, std::min(from + block, ph.end(index)));
  }

  // Adds `other`'s sums (another thread's) of the targets begin ... end-1 into `into`'s, and
  // zeroes them. A sweep's sum of two values below 2^32 is below 2^33, and x - (x >> 30) M,
  // congruent to x modulo the sweep's modulus M, is then (x mod 2^30) + (x >> 30) (2^30 - M)
  // < 2^30 + 7 * 73741824 < 2^32, as a sweep's sums must be; the exact sums are added whole.
  void gather(const phase& ph, const piece_sums& into, const piece_sums& other, u64 begin,
              u64 end) const {
    const u64 modulus = kernel_modulus_;
    const auto fold = [modulus](u64 x) { return static_cast<u32>(x - (x >> 30) * modulus); };
    for (u64 at = begin - into.first; at < end - into.first; ++at) {
      into.acc_b[at] = fold(u64{into.acc_b[at]} + std::exchange(other.acc_b[at], 0));
      into.acc_w[at] = fold(u64{into.acc_w[at]} + std::exchange(other.acc_w[at], 0));
      if (!ph.square) continue;
      const kernel::exact_sums mine = kernel::exact_value(into.acc_digits[at], into.acc_high[at]);
      const kernel::exact_sums theirs = kernel::exact_value(std::exchange(other.acc_digits[at], 0),
                                                            std::exchange(other.acc_high[at], 0));
      const kernel::exact_words both = kernel::exact_words_of(
          {mine.b + theirs.b, mine.w_low + theirs.w_low, mine.w_high + theirs.w_high});
      into.acc_digits[at] = both.digits;
      into.acc_high[at] = both.high;
    }
  }

  // Finishes piece `index` of the phase, whose inverses are worked out and whose accumulators,
  // the caller's `sums` and the other threads' `others` (null where none swept it), hold its
  // terms with c >= c_top_level(), each zeroed once read.
  void finish_piece(const phase& ph, u64 index, const piece_sums& sums, const others_sums* others) {
    const u64 first = ph.begin(index);
    finish({ph, sums, others, inverses_of(index), first}, first, ph.end(index), ph.c_top_level());
    // The swept targets past the phase's last are never finished: zero them too, for the
    // next phase's pieces.
    const auto zero = [](const piece_sums& thread, u64 at) {
      thread.acc_b[at] = thread.acc_w[at] = 0;
      if (thread.acc_digits) thread.acc_digits[at] = thread.acc_high[at] = 0;
    };
    for (u64 at = ph.end(index) - first; at < ph.swept(index); ++at) {
      zero(sums, at);
      if (others != nullptr) {
        others->wait(at);
        zero(others->sums, at);
      }
    }
  }

  // The answer's sum over c, sum over c >= 1 of 2c * objem(e, K - c*c), once G is complete:
  // F = G (1 + 2a q^p + 2a(a-1) q^(2p)), then objem(e, J) = f_0 + ... + f_J.
  u64 final_sum() {
    const u64 p = mod_.p();
    const u64 k = plan_.big_k();
    if (k >= p) {
      const u64 once = plan_.split().once;
      const u64 twice = plan_.split().twice;
      for (u64 j = k; j >= p; --j) {  // from the top, while g_(j-p) is still G's
        u64 f = low_[j] + mod_.mul(once, low_[j - p]);
        if (j >= 2 * p) f += mod_.mul(twice, low_[j - 2 * p]);
        low_[j] = static_cast<u32>(mod_.reduce(f));
      }
    }
    u64 run = low_[0];
    for (u64 j = 1; j <= k; ++j) {  // f_j becomes objem(e, j), in place
      run += low_[j];               // both below p
      run -= run >= p ? p : 0;
      low_[j] = static_cast<u32>(run);
    }
    u64 sum = 0;
    for (u64 c = 1; c * c <= k; ++c)
      sum = mod_.reduce(sum + mod_.mul(mod_.reduce(2 * c), low_[k - c * c]));
    return sum;
  }

 private:
  // What finishing a piece works with: its phase, the caller's accumulators (the levels
  // below sweep into them) and the other threads' (null where none swept it), the inverses of
  // its targets, and its first target.
  struct piece_context {
    const phase& ph;
    const piece_sums& sums;
    const others_sums* others;
    const u32* inverses;
    u64 first;
  };

  // Where the inverses of piece `index`'s targets are kept (those of the next piece beside
  // them, worked out while this one is finished).
  u32* inverses_of(u64 index) const { return inverses_.data() + index % 2 * inverses_stride_; }

  // out[j - begin] = 1/j mod p for begin <= j < end (1 for a multiple of p, which has none):
  // one power for them all, the products taken in 8 chains that the processor can overlap.
  void invert(u32* const out, u64 begin, u64 end) const {
    constexpr std::size_t chains = 8;
    const auto unit = [&](u64 j) {
      const u64 x = mod_.reduce(j);
      return x == 0 ? 1 : x;
    };
    std::array<u64, chains> run;
    run.fill(1);
    for (u64 l = 0; l < end - begin; ++l) {  // out[l]: the product of the chain's values before
      out[l] = static_cast<u32>(run[l % chains]);
      run[l % chains] = mod_.mul(run[l % chains], unit(begin + l));
    }
    std::array<u64, chains> before;  // before[t]: the product of chains 0 ... t-1
    before[0] = 1;
    for (std::size_t t = 1; t < chains; ++t)
      before[t] = mod_.mul(before[t - 1], run[t - 1]);
    const u64 all = mod_.inverse(mod_.mul(before[chains - 1], run[chains - 1]));
    std::array<u64, chains> inverse;  // 1 / (the product of chain t)
    u64 after = 1;                    // the product of chains t+1 ... 7
    for (std::size_t t = chains; t-- > 0;) {
      inverse[t] = mod_.mul(all, mod_.mul(before[t], after));
      after = mod_.mul(after, run[t]);
    }
    for (u64 l = end - begin; l-- > 0;) {
      const std::size_t t = l % chains;
      const u64 x = mod_.mul(out[l], inverse[t]);
      inverse[t] = mod_.mul(inverse[t], unit(begin + l));
      out[l] = static_cast<u32>(x);
    }
  }

  // Finishes targets begin ... end-1, whose accumulators hold their terms with c >= swept_from.
  void finish(const piece_context& ctx, u64 begin, u64 end, u64 swept_from) {
    if (end - begin <= base) {
      if (ctx.ph.square) {
        finish_square_one_by_one(ctx, begin, end, swept_from);
      } else {
        finish_one_by_one(ctx, begin, end, swept_from);
      }
      return;
    }
    u64 size = base;
    while (size * fan < end - begin)
      size *= fan;
    for (u64 sub = begin; sub < end; sub += size) {
      const u64 sub_end = std::min(sub + size, end);
      const u64 c_begin = std::min(ceil_sqrt(size), swept_from);  // c*c >= size: reads before sub
      sweep(ctx.ph, ctx.sums, sub, round_up(sub_end - sub, base), c_begin, swept_from);
      finish(ctx, sub, sub_end, c_begin);
    }
  }

  // The terms with c < swept_from, then g_j modulo p, for j = begin ... end-1 in order. The
  // term of c = 1 reads the coefficient just finished: it is folded into one multiplier,
  //   g_j = h_j W'_j - 2 B'_j + (h_j - 2) g_(j-1),  h_j = 2(b+1)/j
  // (B', W' without it), so that one multiplication separates g_(j-1) from g_j.
  void finish_one_by_one(const piece_context& ctx, u64 begin, u64 end, u64 swept_from) {
    assert(swept_from >= 2 && end - begin <= base);
    const u64 p = mod_.p();
    // The accumulators of these targets, the caller's and the others' (each below 2^32: far
    // from 2^64), summed and zeroed.
    const u64 count = end - begin;
    const u64 first = begin - ctx.first;
    u64 sums_b[base] = {};
    u64 sums_w[base] = {};
    const auto take = [&](const piece_sums& thread) {
      u32* const acc_b = thread.acc_b + first;
      u32* const acc_w = thread.acc_w + first;
      for (u64 i = 0; i < count; ++i) {
        sums_b[i] += acc_b[i];
        sums_w[i] += acc_w[i];
      }
      std::fill(acc_b, acc_b + count, 0);
      std::fill(acc_w, acc_w + count, 0);
    };
    take(ctx.sums);
    if (ctx.others != nullptr) {
      ctx.others->wait(first);  // a block holds these targets
      take(ctx.others->sums);
    }
    u64 previous = low_[begin - 1];
    for (u64 j = begin; j < end; ++j) {
      u64 sum_b = sums_b[j - begin];
      u64 sum_w = sums_w[j - begin];
      const u64 at = j - ctx.first;
      for (u64 c = 2; c < swept_from && c * c <= j; ++c) {  // c*c < base
        sum_b += low_[j - c * c];
        sum_w += c * c * low_[j - c * c];
      }
      const u64 h = mod_.mul(twice_power_plus_one_, ctx.inverses[at]);
      const u64 rest = mod_.reduce(mod_.mul(h, mod_.reduce(sum_w)) + 2 * (p - mod_.reduce(sum_b)));
      const u64 g = mod_.reduce(rest + mod_.mul(h + p - 2, previous));
      low_[j] = static_cast<u32>(g);
      previous = g;
    }
  }

  // The same for the square's phase: the terms with c < swept_from (c = 1 among them) of
  // both digits, the sums modulo p^2, and g_j modulo p^2 as its two digits.
  void finish_square_one_by_one(const piece_context& ctx, u64 begin, u64 end, u64 swept_from) {
    const u64 p = mod_.p();
    const u64 p_squared = mod_.p_squared();
    if (ctx.others != nullptr) ctx.others->wait(begin - ctx.first);  // a block holds these
    for (u64 j = begin; j < end; ++j) {
      const u64 at = j - ctx.first;
      u64 low_b = 0;  // the low digits' sums: B below 2^46, W = low_w + 2^32 high_w
      u64 low_w = 0;
      u64 high_w = 0;
      u64 high_b = 0;  // the high digits', modulo p: each accumulator < 2^32
      u64 high_w_mod = 0;
      for (const piece_sums* thread : {&ctx.sums, ctx.others ? &ctx.others->sums : nullptr}) {
        if (thread == nullptr) continue;
        const kernel::exact_sums low_digits = kernel::exact_value(
            std::exchange(thread->acc_digits[at], 0), std::exchange(thread->acc_high[at], 0));
        low_b += low_digits.b;
        low_w += low_digits.w_low;
        high_w += low_digits.w_high;
        high_b += std::exchange(thread->acc_b[at], 0);
        high_w_mod += std::exchange(thread->acc_w[at], 0);
      }
      for (u64 c = 1; c < swept_from && c * c <= j; ++c) {  // c*c < base
        low_b += low_[j - c * c];
        low_w += c * c * low_[j - c * c];
        high_b += high_[j - c * c];
        high_w_mod += c * c * high_[j - c * c];
      }
      const u64 sum_b = add_square(mod_.reduce_square(low_b), p * mod_.reduce(high_b));
      const u64 low_digits_w = add_square(mod_.reduce_square(low_w),
                                          mod_.mul_square(mod_.reduce_square(high_w), two_32_));
      const u64 sum_w = add_square(low_digits_w, p * mod_.reduce(high_w_mod));
      // j g_j = 2(b+1) W - 2j B, modulo p^2.
      const u64 right = add_square(mod_.mul_square(twice_power_plus_one_square_, sum_w),
                                   p_squared - mod_.mul_square(mod_.reduce_square(2 * j), sum_b));
      if (mod_.reduce(j) != 0) {
        const u64 inverse = mod_.lift_inverse(mod_.reduce_square(j), ctx.inverses[at]);
        const modular::digits g = mod_.split(mod_.mul_square(right, inverse));
        low_[j] = static_cast<u32>(g.low);
        high_[j] = static_cast<u32>(g.high);
      } else {  // j = p or 2p: the right side is p times j/p times g_j, modulo p^2
        const modular::digits r = mod_.split(right);
        assert(r.low == 0);
        low_[j] = static_cast<u32>(mod_.mul(r.high, mod_.inverse(j / p)));
        high_[j] = 0;  // any high digit will do (see above)
      }
    }
  }

  // (x + y) mod p^2 for x, y < p^2.
  u64 add_square(u64 x, u64 y) const {
    const u64 sum = x + y;
    return sum >= mod_.p_squared() ? sum - mod_.p_squared() : sum;
  }

  modular mod_;
  u64 kernel_modulus_;
  const series_plan& plan_;
  u64 twice_power_plus_one_;         // 2(b+1) mod p
  u64 twice_power_plus_one_square_;  // 2(b+1) mod p^2
  u64 two_32_;                       // 2^32 mod p^2
  kernel::sweep_function sweep_;
  kernel::exact_function exact_;
  common::table<u32> storage_;  // `base` zeros, then the low digits of g_0 ... g_K, `base` more
  u32* low_;
  common::table<u32> high_storage_;  // the same for the high digits up to the square's end
  u32* high_ = nullptr;
  common::table<u32> inverses_;  // of the targets of the two pieces in flight
  u64 inverses_stride_;
};

// Accumulators for the pieces in flight: two per thread (the piece being finished and the
// next one), zero until swept into; the exact sweep's only where there is a square's phase.
class accumulators {
 public:
  // For pieces of up to `piece` targets, those of the square's phase up to `square_piece`
  // (0: there is none).
  accumulators(unsigned threads, u64 piece, u64 square_piece)
      : stride_(piece + base),
        exact_stride_(square_piece + base),
        data_(accumulator_count(threads, piece)),
        exact_(square_piece > 0 ? common::table<u64>(accumulator_count(threads, square_piece))
                                : common::table<u64>()) {}

  // Thread `worker`'s of piece `index`, whose first target is `first`.
  piece_sums of(unsigned worker, u64 index, u64 first, bool square) const {
    const u64 slot = 2 * worker + index % 2;
    u32* const sums = data_.data() + slot * 2 * stride_;  // B's, then W's
    if (!square) return {sums, sums + stride_, nullptr, nullptr, first};
    u64* const exact = exact_.data() + slot * 2 * exact_stride_;
    return {sums, sums + stride_, exact, exact + exact_stride_, first};
  }

 private:
  u64 stride_;
  u64 exact_stride_;
  common::table<u32> data_;
  common::table<u64> exact_;
};

// The schedule of one phase's work: its pieces finished in order by the caller's thread,
// while the others gather what they swept of it (where more than two threads did: see
// series above) and prepare the next piece: the inverses of its targets, then the top level's
// terms. From piece `first` on; after each piece, `after(index)` says whether to stop there
// (true: the phase returns at once, and so does this).
bool compute_phase(series& coefficients, const phase& ph, workers& team, const accumulators& acc,
                   u64 first, const std::function<bool(u64)>& after) {
  // The top level's terms of a piece, a chunk of values of c at a time, each thread into its
  // own accumulators: first those with c >= c_early, which read only coefficients before the
  // piece before (they are summed while it is finished), then the others, which wait until it
  // is.
  const u64 c_early = std::min(std::max(ceil_sqrt(2 * ph.piece), ph.c_top_level()), ph.c_limit());
  constexpr u64 c_chunk = kernel::c_chunk;
  const auto chunks = [](u64 c_begin, u64 c_stop) {
    return c_begin < c_stop ? (c_stop - c_begin + c_chunk - 1) / c_chunk : 0;
  };
  const u64 early = chunks(c_early, ph.c_limit());
  const u64 sweeps = early + chunks(ph.c_top_level(), c_early);
  std::atomic<u64> finished{first};  // pieces finished (those before `first` had been)
  // Per block of targets, 1 + the last piece whose sums of that block are gathered.
  std::vector<std::atomic<u64>> gathered(blocks(ph.piece));
  // Threads that pay: the caller's, finishing pieces in order, and as many more as the sweeps
  // of the next piece need to be done as it finishes one (sweeping sooner gains nothing, and
  // more threads only take memory bandwidth from the caller's). Measured as the run goes: the
  // time a piece's finishing takes, and the threads' time in its sweeps.
  std::atomic<std::int64_t> sweep_nanoseconds{0};
  double finish_time = 0;  // averages over the pieces so far, in nanoseconds
  double sweep_time = 0;
  unsigned takers = team.count();
  std::array<unsigned, 2> swept_by = {takers, takers};  // threads of the pieces in flight
  const u64 total = ph.pieces();
  // One job: the gathering of piece `done`'s sums, a block a chunk (where `done` < total and
  // more than two threads swept it), then piece `next`'s preparation (where `next` < total).
  const auto post = [&](u64 done, u64 next) {
    const unsigned sweepers = done < total ? swept_by[done % 2] : 1;
    const u64 gathers = sweepers > 2 ? blocks(ph.swept(done)) : 0;
    const u64 inverses = next < total ? blocks(ph.end(next) - ph.begin(next)) : 0;
    const u64 prepared = next < total ? inverses + sweeps : 0;
    if (gathers + prepared == 0) return;
    // A job that gathers is taken by another thread as well as the caller's, which waits on it.
    const unsigned job_takers = std::max(takers, gathers > 0 ? 2U : 1U);
    if (next < total) swept_by[next % 2] = job_takers;
    team.post(
        gathers + prepared,
        [&, done, next, sweepers, gathers, inverses](unsigned worker, u64 chunk) {
          if (chunk < gathers) {
            const u64 begin = ph.begin(done);
            const u64 from = begin + chunk * block;
            const u64 to = std::min(from + block, begin + ph.swept(done));
            const piece_sums into = acc.of(1, done, begin, ph.square);
            for (unsigned other = 2; other < sweepers; ++other)
              coefficients.gather(ph, into, acc.of(other, done, begin, ph.square), from, to);
            gathered[chunk].store(done + 1, std::memory_order_release);
            gathered[chunk].notify_all();
            return;
          }
          chunk -= gathers;
          if (chunk < inverses) {
            coefficients.invert_block(ph, next, chunk);
            return;
          }
          chunk -= inverses;
          u64 c = c_early + chunk * c_chunk;
          u64 c_stop = ph.c_limit();
          if (chunk >= early) {
            for (u64 now = finished.load(std::memory_order_acquire); now < next;
                 now = finished.load(std::memory_order_acquire)) {
              finished.wait(now, std::memory_order_acquire);
            }
            c = ph.c_top_level() + (chunk - early) * c_chunk;
            c_stop = c_early;
          }
          const auto start = std::chrono::steady_clock::now();
          coefficients.sweep(ph, acc.of(worker, next, ph.begin(next), ph.square), ph.begin(next),
                             ph.swept(next), c, std::min(c + c_chunk, c_stop));
          sweep_nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count(),
                                      std::memory_order_relaxed);
        },
        job_takers);
  };
  if (first >= total) return false;
  post(total, first);
  team.finish();
  for (u64 index = first; index < total; ++index) {
    sweep_nanoseconds.store(0, std::memory_order_relaxed);
    const unsigned sweepers = swept_by[index % 2];
    post(index, index + 1);  // shared while this piece is finished
    const u64 begin = ph.begin(index);
    const others_sums others{acc.of(1, index, begin, ph.square),
                             sweepers > 2 ? gathered.data() : nullptr, index + 1};
    const auto start = std::chrono::steady_clock::now();
    coefficients.finish_piece(ph, index, acc.of(0, index, begin, ph.square),
                              sweepers > 1 ? &others : nullptr);
    const double finishing =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    finished.store(index + 1, std::memory_order_release);
    finished.notify_all();
    team.finish();
    const auto sweeping = static_cast<double>(sweep_nanoseconds.load(std::memory_order_relaxed));
    finish_time = index == first ? finishing : (finish_time + finishing) / 2;
    sweep_time = index == first ? sweeping : (sweep_time + sweeping) / 2;
    if (finish_time > 0) {
      takers = static_cast<unsigned>(std::clamp(1 + std::ceil(sweep_time / finish_time), 1.0,
                                                static_cast<double>(team.count())));
    }
    if (after(index)) return true;
  }
  return false;
}

// Both phases from `from` on, and after each piece the share of the work done and the keeper,
// if there is one, told where the series stands; whether the keeper stopped it.
bool compute(series& coefficients, workers& team, const accumulators& acc,
             const std::function<void(double)>& progress, series_keeper* keeper,
             const series_position& from) {
  const series_plan& plan = coefficients.plan();
  unsigned index = 0;
  for (std::optional<phase> ph : coefficients.phases()) {
    const unsigned number = index++;
    // The phase resumed at: its pieces laid out from the first coefficient not kept (any
    // target will do: a piece reads only coefficients before it).
    if (ph && number == from.phase && from.low_end > ph->first) ph->first = from.low_end;
    if (!ph || number < from.phase || ph->first > ph->last) {
      if (ph && ph->square) coefficients.release_high_digits();
      continue;
    }
    const auto after = [&](u64 piece) {
      const u64 last = ph->end(piece) - 1;
      if (progress && plan.big_k() >= progress_from) progress(plan.share_done(last));
      if (keeper == nullptr) return false;
      const std::optional<series_position> at = plan.position_at(last + 1);
      assert(at && at->phase == number);
      return keeper->after_piece(*at, coefficients.low(), coefficients.high(),
                                 piece + 1 == ph->pieces());
    };
    if (compute_phase(coefficients, *ph, team, acc, 0, after)) return true;
    if (ph->square) {
      if (keeper != nullptr) keeper->settle();  // nothing reads the high digits any more
      coefficients.release_high_digits();
    }
  }
  if (keeper != nullptr) keeper->settle();  // before the coefficients are summed in place
  return false;
}

}  // namespace

std::uint64_t shortest_piece(std::uint64_t big_k) {
  u64 piece = base;  // no larger than K needs
  while (piece < 4096 && piece < big_k)
    piece *= 2;
  return piece;
}

std::optional<std::string> modulus_problem(std::uint64_t p, std::uint64_t big_k) {
  if (auto problem = prime_problem(p, big_k)) return problem;
  if (kernel::kernel_modulus(p) > kernel::largest_modulus) {
    return "the modulus " + std::to_string(p) + " has no multiple from " +
           std::to_string(kernel::smallest_modulus) + " to " +
           std::to_string(kernel::largest_modulus) + " for the sweep to reduce modulo";
  }
  return std::nullopt;
}

series_plan::series_plan(std::int64_t n, std::int64_t k, std::uint64_t modulus_p,
                         std::uint64_t piece, unsigned threads)
    : p_(modulus_p), big_k_(static_cast<u64>(k) * static_cast<u64>(k)) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  if (const auto problem = modulus_problem(p_, big_k_)) throw std::invalid_argument(*problem);
  if (piece != 0 && (piece < base || (piece & (piece - 1)) != 0)) {
    throw std::invalid_argument("a series' piece of " + std::to_string(piece) +
                                " targets is not a power of two from " + std::to_string(base) +
                                " on");
  }
  split_ = split_exponent(n, p_);
  n_mod_ = split_.n_mod;
  const bool needed = n_mod_ != 0;  // else no series: the sum is 0
  square_end_ = needed ? big_k_ / p_ * p_ : 0;
  threads_ = threads != 0 ? threads : paying_threads(big_k_, default_threads(big_k_));
  const auto piece_of = [&](bool square) {
    return piece != 0 ? piece : default_piece(big_k_, square, threads_);
  };
  square_piece_ = square_end_ > 0 ? piece_of(true) : 0;
  plain_piece_ = needed ? piece_of(false) : 0;
}

std::uint64_t series_plan::bytes(unsigned threads) const {
  if (plain_piece_ == 0) return 0;
  threads = std::max(threads, 1U);
  const u64 piece = std::max(square_piece_, plain_piece_);
  const auto cost = [](u64 bytes) { return common::table_memory::cost(bytes); };
  u64 bytes = cost(coefficient_count(big_k_) * sizeof(u32)) +
              cost(inverse_count(piece) * sizeof(u32)) +
              cost(accumulator_count(threads, piece) * sizeof(u32)) +
              u64{threads - 1} * workers::thread_bytes;
  if (square_end_ > 0) {
    bytes += cost(coefficient_count(square_end_) * sizeof(u32)) +
             cost(accumulator_count(threads, square_piece_) * sizeof(u64));
  }
  return bytes;
}

std::int64_t series_plan::sum(unsigned threads, unsigned thread_starts,
                              const std::function<void(double)>& progress) const {
  if (n_mod_ == 0) return 0;
  const modular mod(p_);
  const common::simd::tier tier = common::simd::active();
  series coefficients(*this, kernel::sweep_for(tier), kernel::exact_for(tier));
  workers team(threads != 0 ? threads : threads_, thread_starts);
  const accumulators acc(team.count(), std::max(square_piece_, plain_piece_), square_piece_);
  coefficients.map_in(team);
  compute(coefficients, team, acc, progress, nullptr, {});
  return static_cast<std::int64_t>(mod.mul(n_mod_, coefficients.final_sum()));
}

common::result<std::optional<std::int64_t>> series_plan::sum_kept(
    series_keeper& keeper, unsigned threads, const std::function<void(double)>& progress) const {
  if (n_mod_ == 0) return std::optional<std::int64_t>(0);
  const modular mod(p_);
  const common::simd::tier tier = common::simd::active();
  series coefficients(*this, kernel::sweep_for(tier), kernel::exact_for(tier));
  series_position from;
  if (const auto kept = keeper.kept()) {
    if (const auto loaded = keeper.load(coefficients.low(), coefficients.high()); !loaded.ok()) {
      return common::failure{loaded.error()};
    }
    from = *kept;
    keeper.resumed_at(share_done(kept->low_end - 1));
  }
  workers team(threads != 0 ? threads : threads_);
  const accumulators acc(team.count(), std::max(square_piece_, plain_piece_), square_piece_);
  coefficients.map_in(team);
  if (compute(coefficients, team, acc, progress, &keeper, from)) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(mod.mul(n_mod_, coefficients.final_sum()));
}

// The work up to target x grows like x^1.5, twice as fast in the square's phase (two sweeps).
double series_plan::share_done(std::uint64_t last) const {
  const auto work = [&](u64 x) {
    const auto rate = [](u64 y) { return std::pow(static_cast<double>(y), 1.5); };
    return rate(x) + rate(std::min(x, square_end_));
  };
  return work(last) / work(big_k_);
}

std::optional<series_position> series_plan::position_at(std::uint64_t low_end) const {
  if (plain_piece_ == 0 || low_end < 2 || low_end > big_k_ + 1) return std::nullopt;
  if (square_end_ > 0 && low_end <= square_end_ + 1) return series_position{0, low_end, low_end};
  return series_position{1, low_end, square_end_ > 0 ? square_end_ + 1 : 0};
}

std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options) {
  return series_plan(n, k, options.modulus, options.piece, options.threads)
      .sum(options.threads, options.thread_starts, options.progress);
}

}  // namespace ballsum
