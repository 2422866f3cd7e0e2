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
// finished, its terms with c*c >= twice its size are summed (the sweep, series_kernel.hpp), a
// tile of c at a time over all its targets, so that each coefficient read comes back for the
// next values of c while it is still in the caches. Then the piece is finished in parts
// (part_of), one after the other: a part's terms with c*c from `lead` + 1 times its size on read
// only parts `lead` and more before it, and are swept first; then its other terms with c*c at
// least its size; then the part is split into `fan` smaller pieces, each swept for the values
// of c between its size's root and its parent's, and so on down to pieces of `base` targets,
// whose few terms with c*c < base are summed one target at a time, in order, as each
// coefficient is finished. The targets up to the square's end are one run of pieces (the
// square's phase), those after it another (the plain phase).
//
// Shared among threads: while the caller's thread finishes a piece, the others work out the
// factors of the next one's targets and sweep its terms with c*c >= twice the piece (which
// read only coefficients before the piece being finished), each into accumulators of its own,
// and between those sweeps they take the parts of the piece being finished whose first sweep
// may be done (`lead` parts ahead of the caller's, into the caller's accumulators). They also
// gather what all but the first of them swept of that piece into the first one's
// accumulators, a block of targets at a time, ahead of the finishing, which reads two sets of
// sums: its own and those, zeroing them as it goes; the others' each zero their own before
// they next sweep into them. Sums come out the same however they are shared.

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
constexpr u64 fan = 16;            // smaller pieces a part of a piece is finished in
constexpr u64 most_parts = 1024;   // a piece is finished in no more parts than this (part_of)
constexpr u64 lead = 4;            // parts between one swept ahead and the last it reads
constexpr u64 block = 4096;        // targets prepared, or gathered, at a time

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

// Targets per top-level piece, P. The caller's thread finishes the pieces one after another,
// a part at a time (finish_piece), about f = 230 terms' time a target whatever P is (k = 6000
// on 15 CPUs of an AMD EPYC, Zen 5: 17 ns a target, at the rate the threads sweep then). The
// threads, the caller's among them once it is done, share that and the rest, (2/3) K^1.5
// terms, the more costly the shorter the pieces (a read comes back for fewer values of c):
// about (1 + 3 sqrt(K) / P) times as much, as measured with one thread at k = 3000 and 6000
// and P = 2^14 ... 2^18. Each piece is handed out and waited for: some 20 us a thread, a few
// 10^5 terms. The time, in terms, the plain phase takes with pieces of `piece` on `threads`
// threads, by that count (one thread: the sweeps and some 100 terms a target of finishing).
double modelled_time(u64 big_k, u64 piece, unsigned threads) {
  const auto k = static_cast<double>(big_k);
  const auto p = static_cast<double>(piece);
  const double sweeps = 2.0 / 3 * k * std::sqrt(k) * (1 + 3 * std::sqrt(k) / p);
  if (threads <= 1) return sweeps + 100 * k;
  const double finishing = 230 * k;
  const double handing = k / p * threads * 3e5;
  return std::max(finishing, (sweeps + finishing) / threads) + handing;
}

// The longer the pieces, the less the sweeps cost, but the more the parts of each cost the
// threads that sweep them ahead of the finishing (their values of c go up to sqrt(2 P)), and
// the longer the run's first and last pieces, which fewer threads share. Measured with 2, 4, 8
// and 15 threads at k = 3000 and 6000 and P = 2^15 ... 2^19 (bench/LOG.md, "parts swept
// ahead"): the best is the power of two nearest K / (32 sqrt(T)) with T threads, within the
// noise of paired runs, at most 2^19 (8 MB of accumulators a thread; at k = 12000, 2^19 took
// 0.99 the time of 2^18 on 15 CPUs, and from K = 2^28 on 2^19 was measured best by paired
// whole runs, bench/LOG.md, "ballsum's piece sizes"). In the square's phase 2^17, measured by
// pieces swept at j = 10^9 (the same section).
u64 default_piece(u64 big_k, bool square, unsigned threads) {
  const u64 most = std::max(std::bit_ceil(big_k), base);  // no longer than K needs
  if (square) return std::min(u64{1} << 17, most);
  const double best = static_cast<double>(big_k) / (32 * std::sqrt(std::max(threads, 1U)));
  u64 piece = shortest_piece(big_k);
  while (piece < (u64{1} << 19) && piece < most && 1.4142 * static_cast<double>(piece) < best)
    piece *= 2;
  return piece;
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
// high digits up to the square's end, each with `base` zeros on either side; the factors of
// the targets of the two pieces in flight (four arrays each, see target_factors); and the
// accumulators of a piece, per thread and
// piece in flight: two arrays each, the sweep's B and W (32-bit) and, in the square's phase,
// the exact sweep's two words.
u64 coefficient_count(u64 last) {
  return base + last + 1 + base;
}
u64 factor_count(u64 piece) {
  return 2 * 4 * piece;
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

  // Zeroes the sums of the first `count` targets.
  void clear(u64 count) const {
    std::fill(acc_b, acc_b + count, 0);
    std::fill(acc_w, acc_w + count, 0);
    if (acc_digits == nullptr) return;
    std::fill(acc_digits, acc_digits + count, 0);
    std::fill(acc_high, acc_high + count, 0);
  }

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

// What the finishing multiplies the targets of a piece by, worked out ahead by the other
// threads (see finish_one_by_one), from the piece's first target on: 1/j mod p, h = 2(b+1)/j
// mod p, and the Shoup multipliers of h and of h - 2 mod p (modular::shoup): an array each.
// Worked out on the caller's thread, they took a quarter of its time target by target.
struct target_factors {
  u32* inverse;
  u32* h;
  u32* h_shoup;
  u32* factor_shoup;
};

// Targets of a part of a piece of `piece` targets (a whole number of rows) in a series up to
// k*k = big_k. A 64th of the piece, of `base` to 8192 targets, where the caller's finishing
// bounds the run (its sweeps of a part grow with the root of the part's size); from K = 2^28
// on, where the other threads' sweeps do, a 16th, so that the parts' sweeps ahead, over more
// targets, take less time a term (`14 31622` on 15 CPUs of an AMD EPYC, Zen 5, against the
// series before it had parts, two pairs: 1.04 the time with parts of 4096, 1.00 with 32768).
// On the same machine, parts of 8192 rather than 4096: at k = 12000 on 15 CPUs 0.969 the time
// (16384: 0.961, 32768: 1.00), at k = 6000 on one CPU 0.989 (three pairs each).
u64 part_of(u64 piece, u64 big_k) {
  const u64 part = big_k >= (u64{1} << 28) ? piece / 16 : std::clamp(piece / 64, base, u64{8192});
  return std::max({part, base, piece / most_parts});
}

// A run of targets first ... last finished in pieces of one size: the square's phase or the
// plain one. Pieces are numbered from 0.
struct phase {
  u64 first;
  u64 last;
  bool square;
  u64 piece;
  u64 part_size;  // see part_of

  u64 pieces() const { return (last - first + piece) / piece; }
  u64 begin(u64 index) const { return first + index * piece; }
  u64 end(u64 index) const { return std::min(begin(index) + piece, last + 1); }
  // Targets a sweep of a piece covers (whole rows; past `last` they are never finished).
  u64 swept(u64 index) const { return round_up(end(index) - begin(index), base); }
  // One past the largest c of any term: c*c <= last exactly for c < c_limit().
  u64 c_limit() const { return isqrt(last) + 1; }
  // Values of c the top level sweeps for every piece, c_top_level() <= c < c_limit(): with
  // c*c at least twice the piece, they read only coefficients before the piece before.
  u64 c_top_level() const { return std::min(ceil_sqrt(2 * piece), c_limit()); }
  // Targets of a part of a piece (a whole number of rows), and how many parts piece `index`
  // has.
  u64 part() const { return part_size; }
  u64 parts_of(u64 index) const { return (end(index) - begin(index) + part() - 1) / part(); }
  // The terms of a part with c_ahead() <= c < c_top_level() read only the coefficients `lead`
  // parts and more before it.
  u64 c_ahead() const { return std::min(ceil_sqrt((lead + 1) * part()), c_top_level()); }
};

// The parts of the piece being finished whose terms with c >= c_ahead() other threads sweep
// ahead of the caller's thread, which finishes the parts one after the other: how far it is,
// and who sweeps which part. Part 0 is always the caller's; part i may be swept once parts
// 0 ... i - lead - 1 are finished.
class parts_ahead {
 public:
  // The caller's thread, before piece `index` (of `count` parts) and after each of its parts:
  // its parts below `finished` are.
  void finished(u64 index, u64 count, u64 finished) {
    front_.store((index + 1) << 32 | finished << 16 | count, std::memory_order_release);
  }
  // The caller's thread, at part `number` of piece `index`: true where it is to sweep that
  // part ahead itself (no other thread has taken it), false once the thread that has is done.
  bool take_or_wait(u64 index, u64 number) {
    std::atomic<u64>& claim = claims_[number];
    const u64 taken = 2 * (index + 1);
    u64 now = claim.load(std::memory_order_acquire);
    if (now < taken && claim.compare_exchange_strong(now, taken + 1, std::memory_order_acquire)) {
      return true;
    }
    for (; now != taken + 1; now = claim.load(std::memory_order_acquire))
      claim.wait(now, std::memory_order_acquire);
    return false;
  }
  // Another thread: a part it may sweep now (piece, part), taken for it; nothing where there
  // is none. Once it is swept, swept(piece, part).
  std::optional<std::pair<u64, u64>> take() {
    const u64 front = front_.load(std::memory_order_acquire);
    if (front == 0) return std::nullopt;
    const u64 index = (front >> 32) - 1;
    const u64 finished = front >> 16 & 0xffff;
    const u64 count = front & 0xffff;
    const u64 taken = 2 * (index + 1);
    // Parts are taken by piece: a thread that read the front of a piece since finished sees
    // every one of its parts taken (by the caller's thread, at the latest as it reached it).
    for (u64 number = finished + 1; number <= finished + lead && number < count; ++number) {
      std::atomic<u64>& claim = claims_[number];
      u64 now = claim.load(std::memory_order_relaxed);
      if (now < taken && claim.compare_exchange_strong(now, taken, std::memory_order_relaxed)) {
        return std::pair{index, number};
      }
    }
    return std::nullopt;
  }
  void swept(u64 index, u64 number) {
    claims_[number].store(2 * (index + 1) + 1, std::memory_order_release);
    claims_[number].notify_all();
  }

 private:
  // (piece + 1) << 32 | parts finished << 16 | parts; 0 before the first piece.
  std::atomic<u64> front_{0};
  // Per part: 2 (piece + 1) once taken for that piece, 1 more once swept.
  std::array<std::atomic<u64>, most_parts> claims_{};
};

// Who sweeps which chunk of the top level's values of c (a chunk: c_chunk values, numbered up
// from c_top_level()). A chunk reads the coefficients c*c before the piece's targets, so the
// next chunk and the same chunk of the next piece read mostly the same ones again, from the
// cache where the same thread reads them; not where another does, on a machine whose cores do
// not all share their last cache (an AMD EPYC's is a chiplet's, of up to 8 cores; a machine of
// two sockets has one a socket). So the chunks are split into one run of consecutive chunks a
// thread, the same runs piece after piece, each taken from its front by its own thread; a
// thread whose run is done takes chunks from the back of the run with the most left. (15
// threads on 15 CPUs of an AMD EPYC, Zen 5, taking the chunks in turn from one count, swept
// 1.5 times as slowly a term as one thread, and nearly as fast one at a time: bench/LOG.md,
// "the threads' runs of c".)
class chunk_runs {
 public:
  explicit chunk_runs(unsigned threads) : runs_(std::max(threads, 2U)) {}

  // Chunks 0 ... count - 1 for the threads 0 ... takers - 1: a run for each but the caller's
  // (thread 0, which finishes the piece meanwhile and only takes what is left), or for it
  // alone.
  void reset(u64 count, unsigned takers) {
    const unsigned owners = std::max(takers, 2U) - 1;
    owners_ = owners;
    solo_ = takers <= 1;
    for (unsigned r = 0; r < owners; ++r) {
      const u64 front = count * r / owners;
      const u64 back = count * (r + 1) / owners;
      runs_[r].store(front << 32 | back, std::memory_order_relaxed);
    }
  }
  // A chunk no thread has taken, for thread `worker`, which holds one of the job's `count`
  // chunks of sweeping (so one is left for it, whatever the others took).
  u64 take(unsigned worker) {
    const unsigned own = solo_ ? 0 : worker == 0 ? owners_ : worker - 1;  // owners_: none
    if (own < owners_) {
      std::atomic<u64>& run = runs_[own];
      for (u64 now = run.load(std::memory_order_relaxed); (now >> 32) < (now & 0xffff'ffff);) {
        if (run.compare_exchange_weak(now, now + (u64{1} << 32), std::memory_order_relaxed)) {
          return now >> 32;
        }
      }
    }
    for (;;) {
      unsigned most = 0;
      u64 left = 0;
      for (unsigned r = 0; r < owners_; ++r) {
        const u64 now = runs_[r].load(std::memory_order_relaxed);
        if ((now & 0xffff'ffff) - (now >> 32) > left) {
          left = (now & 0xffff'ffff) - (now >> 32);
          most = r;
        }
      }
      assert(left > 0);
      std::atomic<u64>& run = runs_[most];
      u64 now = run.load(std::memory_order_relaxed);
      if ((now >> 32) < (now & 0xffff'ffff) &&
          run.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
        return (now & 0xffff'ffff) - 1;
      }
    }
  }

 private:
  // Per run: its first chunk not taken << 32 | one past its last not taken.
  std::vector<std::atomic<u64>> runs_;
  unsigned owners_ = 0;
  bool solo_ = true;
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
        factors_(factor_count(std::max(plan.square_piece(), plan.plain_piece()))),
        factors_stride_(factors_.size() / 8) {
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
    const auto part = [&](u64 piece) { return part_of(piece, plan_.big_k()); };
    if (square_end > 0) {
      list[0] = phase{1, square_end, true, plan_.square_piece(), part(plan_.square_piece())};
    }
    if (square_end < plan_.big_k()) {
      list[1] = phase{square_end + 1, plan_.big_k(), false, plan_.plain_piece(),
                      part(plan_.plain_piece())};
    }
    return list;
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

  // The factors of the targets of piece `index` in block `number` (of `block` targets), for
  // the piece's finishing.
  void prepare_block(const phase& ph, u64 index, u64 number) const {
    const u64 p = mod_.p();
    const u64 from = ph.begin(index) + number * block;
    const u64 to = std::min(from + block, ph.end(index));
    std::array<u32, block> inverses;
    invert(inverses.data(), from, to);
    const target_factors out = factors_of(index);
    for (u64 at = number * block, l = 0; l < to - from; ++at, ++l) {
      const u64 h = mod_.mul(twice_power_plus_one_, inverses[l]);
      const u64 factor = h >= 2 ? h - 2 : h + p - 2;
      out.inverse[at] = inverses[l];
      out.h[at] = static_cast<u32>(h);
      out.h_shoup[at] = static_cast<u32>(mod_.shoup(h));
      out.factor_shoup[at] = static_cast<u32>(mod_.shoup(factor));
    }
  }

  // Adds `other`'s sums (another thread's) of the targets begin ... end-1 into `into`'s,
  // leaving them as they are (see compute_phase). A sweep's sum of two values below 2^32 is
  // below 2^33, and x - (x >> 30) M, congruent to x modulo the sweep's modulus M, is then
  // (x mod 2^30) + (x >> 30) (2^30 - M) < 2^30 + 7 * 73741824 < 2^32, as a sweep's sums must
  // be; the exact sums are added whole.
  void gather(const phase& ph, const piece_sums& into, const piece_sums& other, u64 begin,
              u64 end) const {
    const u64 modulus = kernel_modulus_;
    const auto fold = [modulus](u64 x) { return static_cast<u32>(x - (x >> 30) * modulus); };
    for (u64 at = begin - into.first; at < end - into.first; ++at) {
      into.acc_b[at] = fold(u64{into.acc_b[at]} + other.acc_b[at]);
      into.acc_w[at] = fold(u64{into.acc_w[at]} + other.acc_w[at]);
      if (!ph.square) continue;
      const kernel::exact_sums mine = kernel::exact_value(into.acc_digits[at], into.acc_high[at]);
      const kernel::exact_sums theirs =
          kernel::exact_value(other.acc_digits[at], other.acc_high[at]);
      const kernel::exact_words both = kernel::exact_words_of(
          {mine.b + theirs.b, mine.w_low + theirs.w_low, mine.w_high + theirs.w_high});
      into.acc_digits[at] = both.digits;
      into.acc_high[at] = both.high;
    }
  }

  // Finishes piece `index` of the phase, whose factors are worked out and whose accumulators,
  // the caller's `sums` and the other threads' `others` (null where none swept it), hold its
  // terms with c >= c_top_level(), each zeroed once read. A part at a time: its terms with c
  // from c_ahead() on (swept into `sums` by another thread, where `ahead` says one took them),
  // the rest of the part's with c*c at least its size, then the part in smaller pieces.
  void finish_piece(const phase& ph, u64 index, const piece_sums& sums, const others_sums* others,
                    parts_ahead& ahead) {
    const u64 first = ph.begin(index);
    const piece_context ctx{ph, sums, others, factors_of(index), first};
    const u64 part = ph.part();
    const u64 count = ph.parts_of(index);
    const u64 c_part = std::min(ceil_sqrt(part), ph.c_top_level());  // c*c >= part: reads before it
    for (u64 number = 0; number < count; ++number) {
      ahead.finished(index, count, number);
      const u64 from = first + number * part;
      const u64 to = std::min(from + part, ph.end(index));
      prefetch(ctx, from, to);
      if (ahead.take_or_wait(index, number)) sweep_ahead(ph, index, number, sums);
      sweep(ph, sums, from, round_up(to - from, base), c_part, ph.c_ahead());
      finish(ctx, from, to, c_part);
    }
    ahead.finished(index, count, count);
    // The swept targets past the phase's last are never finished: zero them too, for the
    // next phase's pieces (less than a row, so within one block of the others' sums).
    const u64 past = ph.end(index);
    const u64 left = first + ph.swept(index) - past;
    sums.from(past).clear(left);
    if (others != nullptr && left > 0) {
      others->wait(past - first);
      others->sums.from(past).clear(left);
    }
  }

  // Sweeps part `number` of piece `index` into `sums` (the caller's) for c_ahead() <= c <
  // c_top_level(): its terms that read only the parts `lead` and more before it.
  void sweep_ahead(const phase& ph, u64 index, u64 number, const piece_sums& sums) const {
    const u64 from = ph.begin(index) + number * ph.part();
    const u64 to = std::min(from + ph.part(), ph.end(index));
    sweep(ph, sums, from, round_up(to - from, base), ph.c_ahead(), ph.c_top_level());
  }

  // The answer's sum over c, sum over c >= 1 of 2c * objem(e, K - c*c), once G is complete.
  // With F = G (1 + 2a q^p + 2a(a-1) q^(2p)) and S(J) = g_0 + ... + g_J (0 for J < 0),
  // objem(e, J) = f_0 + ... + f_J = S(J) + once S(J - p) + twice S(J - 2p): S is needed at
  // 3 k points at most, and the sums of G between them are taken by `team`, a run of points
  // a chunk (one thread summing G took 0.12 s of 1.0 at k = 6000 on 15 CPUs of an AMD EPYC,
  // Zen 5).
  u64 final_sum(workers& team) const {
    const u64 p = mod_.p();
    const u64 k = plan_.big_k();
    struct point {
      u64 at;      // J
      u64 weight;  // of S(J) in the sum, below p
    };
    std::vector<point> points;
    for (u64 c = 1; c * c <= k; ++c) {
      const u64 at = k - c * c;
      const u64 weight = mod_.reduce(2 * c);
      points.push_back({at, weight});
      if (at >= p) points.push_back({at - p, mod_.mul(weight, plan_.split().once)});
      if (at >= 2 * p) points.push_back({at - 2 * p, mod_.mul(weight, plan_.split().twice)});
    }
    std::sort(points.begin(), points.end(),
              [](const point& x, const point& y) { return x.at < y.at; });
    // between[i]: the sum of g_j over points[i - 1].at < j <= points[i].at (from j = 0 for i
    // = 0), each below 2^30, so that every sum of them is below 2^62.
    std::vector<u64> between(points.size());
    constexpr u64 run = 256;
    team.post((points.size() + run - 1) / run, [&](unsigned, u64 chunk) {
      for (u64 i = chunk * run; i < std::min((chunk + 1) * run, u64{points.size()}); ++i) {
        const u64 from = i == 0 ? 0 : points[i - 1].at + 1;
        u64 sum = 0;
        for (u64 j = from; j <= points[i].at; ++j)
          sum += low_[j];
        between[i] = sum;
      }
    });
    team.finish();
    u64 below = 0;  // S(points[i].at)
    u64 sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      below += between[i];
      sum = mod_.reduce(sum + mod_.mul(points[i].weight, mod_.reduce(below)));
    }
    return sum;
  }

 private:
  // What finishing a piece works with: its phase, the caller's accumulators (the levels
  // below sweep into them) and the other threads' (null where none swept it), the factors of
  // its targets, and its first target.
  struct piece_context {
    const phase& ph;
    const piece_sums& sums;
    const others_sums* others;
    target_factors factors;
    u64 first;
  };

  // Asks for what the finishing of targets begin ... end-1 reads that no sweep before it
  // brings into the caches: their factors and the other threads' sums. Read 64 targets at a
  // time between sweeps, they would otherwise wait on memory at every such start.
  static void prefetch(const piece_context& ctx, u64 begin, u64 end) {
    const auto ask = [](const void* from, u64 bytes) {
      for (u64 at = 0; at < bytes; at += 64)
        __builtin_prefetch(static_cast<const char*>(from) + at, 0, 2);
    };
    const u64 first = begin - ctx.first;
    const u64 count = end - begin;
    for (const u32* factor : {ctx.factors.h, ctx.factors.h_shoup, ctx.factors.factor_shoup})
      ask(factor + first, count * sizeof(u32));
    if (ctx.others == nullptr) return;
    const piece_sums& other = ctx.others->sums;
    ask(other.acc_b + first, count * sizeof(u32));
    ask(other.acc_w + first, count * sizeof(u32));
    if (other.acc_digits == nullptr) return;
    ask(other.acc_digits + first, count * sizeof(u64));
    ask(other.acc_high + first, count * sizeof(u64));
  }

  // Where the factors of piece `index`'s targets are kept (those of the next piece beside
  // them, worked out while this one is finished).
  target_factors factors_of(u64 index) const {
    u32* const at = factors_.data() + index % 2 * 4 * factors_stride_;
    return {at, at + factors_stride_, at + 2 * factors_stride_, at + 3 * factors_stride_};
  }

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
  // (B', W' without it), so that one multiplication by a factor known ahead (modular's
  // mul_shoup) separates g_(j-1) from g_j, which is carried on below 4p, unreduced.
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
    // Where every c from 2 to 7 has its term (as it has from the lowest level of pieces on,
    // past the first row), the same sums in a form that the compiler lays out whole.
    static_assert(base == 64);
    const bool every_c = swept_from == 8 && begin >= 49;
    u64 previous = low_[begin - 1];  // g_(j-1) mod p, or that plus p, 2p or 3p
    for (u64 j = begin; j < end; ++j) {
      u64 sum_b = sums_b[j - begin];
      u64 sum_w = sums_w[j - begin];
      const u64 at = j - ctx.first;
      if (every_c) {  // c = 2 ... 7, written out
        const u32* const g = low_ + j;
        sum_b += u64{g[-4]} + g[-9] + g[-16] + g[-25] + g[-36] + g[-49];
        sum_w += 4 * u64{g[-4]} + 9 * u64{g[-9]} + 16 * u64{g[-16]} + 25 * u64{g[-25]} +
                 36 * u64{g[-36]} + 49 * u64{g[-49]};
      } else {
        for (u64 c = 2; c < swept_from && c * c <= j; ++c) {  // c*c < base
          sum_b += low_[j - c * c];
          sum_w += c * c * low_[j - c * c];
        }
      }
      const u64 h = ctx.factors.h[at];
      u64 rest = mod_.mul_shoup(h, ctx.factors.h_shoup[at], mod_.reduce(sum_w)) +
                 2 * (p - mod_.reduce(sum_b));
      rest -= u64{rest >= 2 * p} * 2 * p;  // below 2p
      const u64 factor = h >= 2 ? h - 2 : h + p - 2;
      u64 g = rest + mod_.mul_shoup(factor, ctx.factors.factor_shoup[at], previous);  // < 4p
      previous = g;
      g -= u64{g >= 2 * p} * 2 * p;  // as products: a branch here is mispredicted half the time
      g -= u64{g >= p} * p;
      low_[j] = static_cast<u32>(g);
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
        const u64 inverse = mod_.lift_inverse(mod_.reduce_square(j), ctx.factors.inverse[at]);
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
  common::table<u32> factors_;  // of the targets of the two pieces in flight
  u64 factors_stride_;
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
// series above) and prepare the next piece: the top level's terms, then the factors of its
// targets. From piece `first` on; after each piece, `after(index)` says whether to stop there
// (true: the phase returns at once, and so does this).
bool compute_phase(series& coefficients, const phase& ph, workers& team, const accumulators& acc,
                   u64 first, const std::function<bool(u64)>& after) {
  // The top level's terms of a piece, a chunk of values of c at a time, each thread into its
  // own accumulators, while the piece before is finished.
  constexpr u64 c_chunk = kernel::c_chunk;
  const u64 sweeps = ph.c_top_level() < ph.c_limit()
                         ? (ph.c_limit() - ph.c_top_level() + c_chunk - 1) / c_chunk
                         : 0;
  // Per block of targets, 1 + the last piece whose sums of that block are gathered.
  std::vector<std::atomic<u64>> gathered(blocks(ph.piece));
  // Threads that pay: the caller's, finishing pieces in order, and as many more as the sweeps
  // of the next piece need to be done as it finishes one (sweeping sooner gains nothing, and
  // more threads only take memory bandwidth from the caller's). Measured as the run goes: the
  // time a piece's finishing takes, and the threads' time in its sweeps.
  std::atomic<std::int64_t> sweep_nanoseconds{0};
  double finish_time = 0;  // averages over the pieces so far, in nanoseconds
  double sweep_time = 0;
  const auto timed = [&](const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    sweep_nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count(),
                                std::memory_order_relaxed);
  };
  // The parts of the piece being finished that the other threads sweep ahead of the caller's,
  // each taking those there are between its own sweeps.
  parts_ahead ahead;
  const auto sweep_ahead = [&] {
    while (const auto part = ahead.take()) {
      const u64 index = part->first;  // (no structured binding: a lambda below takes them)
      const u64 number = part->second;
      timed([&] {
        coefficients.sweep_ahead(ph, index, number, acc.of(0, index, ph.begin(index), ph.square));
      });
      ahead.swept(index, number);
    }
  };
  unsigned takers = team.count();
  std::array<unsigned, 2> swept_by = {takers, takers};  // threads of the pieces in flight
  chunk_runs runs(team.count());
  // Per thread from the third on, by the parity of the piece: 1 + the piece whose sums its
  // accumulators hold. The gathering only reads them; the thread zeroes them itself as it
  // takes its first chunk of the next piece of that parity (from the thread that gathered them,
  // a zero written to each would travel back with the line: 0.987 the time at k = 12000 on 15
  // CPUs of an AMD EPYC, Zen 5), and the gathering passes over those of a piece it did not
  // sweep.
  std::vector<std::array<u64, 2>> holds(team.count(), {0, 0});
  const u64 total = ph.pieces();
  // One job: the gathering of piece `done`'s sums, a block a chunk (where `done` < total and
  // more than two threads swept it), then piece `next`'s preparation (where `next` < total):
  // its top level's chunks of c, then the factors of its targets, a block a chunk, which the
  // threads done with their sweeps work out while the last chunks of c are swept, rather than
  // wait for them (k = 3000, 6000 and 12000 on 15 CPUs of an AMD EPYC, Zen 5: 0.94, 0.96 and
  // 0.985 the time of the factors first, nine pairs each).
  const auto post = [&](u64 done, u64 next) {
    const unsigned sweepers = done < total ? swept_by[done % 2] : 1;
    const u64 gathers = sweepers > 2 ? blocks(ph.swept(done)) : 0;
    const u64 swept_chunks = next < total ? sweeps : 0;
    const u64 prepared = next < total ? swept_chunks + blocks(ph.end(next) - ph.begin(next)) : 0;
    if (gathers + prepared == 0) return;
    // A job that gathers is taken by another thread as well as the caller's, which waits on it.
    const unsigned job_takers = std::max(takers, gathers > 0 ? 2U : 1U);
    if (next < total) swept_by[next % 2] = job_takers;
    runs.reset(sweeps, job_takers);
    team.post(
        gathers + prepared,
        [&, done, next, sweepers, gathers, swept_chunks](unsigned worker, u64 chunk) {
          if (chunk < gathers) {
            const u64 begin = ph.begin(done);
            const u64 from = begin + chunk * block;
            const u64 to = std::min(from + block, begin + ph.swept(done));
            const piece_sums into = acc.of(1, done, begin, ph.square);
            for (unsigned other = 2; other < sweepers; ++other) {
              if (holds[other][done % 2] != done + 1) continue;
              coefficients.gather(ph, into, acc.of(other, done, begin, ph.square), from, to);
            }
            gathered[chunk].store(done + 1, std::memory_order_release);
            gathered[chunk].notify_all();
            return;
          }
          chunk -= gathers;
          if (chunk >= swept_chunks) {
            coefficients.prepare_block(ph, next, chunk - swept_chunks);
            return;
          }
          sweep_ahead();
          if (worker >= 2 && holds[worker][next % 2] != next + 1) {
            acc.of(worker, next, ph.begin(next), ph.square).clear(ph.swept(next));
            holds[worker][next % 2] = next + 1;
          }
          const u64 c = ph.c_top_level() + runs.take(worker) * c_chunk;
          timed([&] {
            coefficients.sweep(ph, acc.of(worker, next, ph.begin(next), ph.square), ph.begin(next),
                               ph.swept(next), c, std::min(c + c_chunk, ph.c_limit()));
          });
          sweep_ahead();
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
                              sweepers > 1 ? &others : nullptr, ahead);
    const double finishing =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    team.finish();
    const auto sweeping = static_cast<double>(sweep_nanoseconds.load(std::memory_order_relaxed));
    finish_time = index == first ? finishing : (finish_time + finishing) / 2;
    sweep_time = index == first ? sweeping : (sweep_time + sweeping) / 2;
    if (finish_time > 0) {
      takers = static_cast<unsigned>(std::clamp(1 + std::ceil(1.3 * sweep_time / finish_time), 1.0,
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
  if (keeper != nullptr) keeper->settle();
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
              cost(factor_count(piece) * sizeof(u32)) +
              cost(accumulator_count(threads, piece) * sizeof(u32)) +
              u64{threads - 1} * workers::thread_bytes +
              3 * (isqrt(big_k_) + 1) * 3 * sizeof(u64);  // final_sum's points and sums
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
  compute(coefficients, team, acc, progress, nullptr, {});
  return static_cast<std::int64_t>(mod.mul(n_mod_, coefficients.final_sum(team)));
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
  if (compute(coefficients, team, acc, progress, &keeper, from)) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(mod.mul(n_mod_, coefficients.final_sum(team)));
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
