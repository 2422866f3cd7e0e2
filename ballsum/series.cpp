// The lattice-ball sum through a power of the theta series.
//
// Let theta(q) = sum over all integers c of q^(c*c) = 1 + 2 (q + q^4 + q^9 + ...). Its power
// P = theta^e has as coefficient p_j the number of integer vectors of length e with squared
// length exactly j, so objem(e, J) = p_0 + ... + p_J. By symmetry every coordinate
// contributes the same to the sum of the L1 norms, so with e = n-1
//
//   objem2(n, K) = n * sum over c >= 1 of 2c * objem(n-1, K - c*c).
//
// P = theta^e satisfies theta * P' = e * theta' * P. Comparing the coefficients of q^(j-1):
//
//   j p_j = sum over c >= 1, c*c <= j of 2 ((e+1) c*c - j) p_(j - c*c),
//
// that is
//
//   p_j = h_j W_j - 2 B_j,  h_j = 2(e+1) / j,  B_j = sum over c of p_(j-c*c),
//                                              W_j = sum over c of c*c p_(j-c*c):
//
// the part that costs sqrt(j) steps per coefficient is two sums over the same stored values,
// and one division per coefficient is left. For e <= 1 the series is known outright and only
// the final sum over c is left. Modulo the prime m, e enters only through e mod m (p_j is a
// polynomial in e whose denominators divide j!), and the division by j is exact for every
// j < m: hence K = k*k < m.
//
// Layout of the work. A term of target j reads the coefficient c*c before it, so the terms of
// a range of S targets with c*c >= S read only coefficients before the range, which are final:
// they can be summed in any order. The targets are finished in pieces; before a piece is
// finished, its terms with c*c >= its size are summed (the sweep, series_kernel.hpp), a tile
// of c at a time over all its targets, so that each coefficient read comes back for the next
// values of c while it is still in the caches. Then the piece is split into `fan` smaller
// pieces, each swept for the values of c between its size's root and its parent's, and so on
// down to pieces of `base` targets, whose few terms with c*c < base are summed one target at a
// time, in order, as each coefficient is finished.
//
// The pieces of the top level are shared among threads: while the caller's thread finishes
// one, the others sweep the next one's terms with c*c >= twice the piece (which read only
// coefficients before the piece being finished), each into accumulators of its own; the
// remaining terms of the next piece follow once it is finished. Sums modulo m come out the
// same however they are shared.

#include "ballsum/series.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ballsum/range.hpp"
#include "ballsum/series_kernel.hpp"
#include "ballsum/workers.hpp"
#include "common/limits.hpp"
#include "common/memory.hpp"
#include "common/modulus.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 mod = static_cast<u64>(common::m);
constexpr u64 base = kernel::row;  // targets finished one at a time, in order
constexpr u64 fan = 16;            // smaller pieces a piece is finished in
constexpr u64 largest_piece = u64{1} << 18;

// a, b < 2^32 and one of them below m < 2^30, so a*b < 2^62.
u64 mul_mod(u64 a, u64 b) {
  return a * b % mod;
}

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

// Targets per top-level piece: about K/32 (so that threads have pieces to share and the
// sweeps of a piece have rows to reuse their reads over), a power of two up to 2^18, whose
// accumulators take 2 MB, and from 4096 on unless K is smaller. A tile of the top level reads
// the coefficients just below its piece, 2c per value of c, before the caches have them (the
// tile before it read others): a larger piece spreads that wait over more targets, until its
// accumulators no longer stay in the shared cache between tiles. On a 2-core AMD EPYC, one
// CPU, paired runs: k = 6000 took 0.90 (0.83 to 0.93) of the time with 2^18 as with 2^17,
// k = 3000 0.94; with 2^19 k = 6000 took 1.01 (0.96 to 1.14) of the time with 2^18, and 2^20
// no less in single runs.
u64 default_piece(u64 big_k) {
  u64 piece = base;  // no larger than K needs
  while (piece < largest_piece && (piece < 4096 ? piece < big_k : piece * 32 < big_k))
    piece *= 2;
  return piece;
}

// Values in the tables of a series of K = big_k: the coefficients with `base` zeros on each
// side, the inverses of a piece's targets, and each thread's accumulators (see below).
u64 coefficient_count(u64 big_k) {
  return base + big_k + 1 + base;
}
u64 inverse_count(u64 piece) {
  return piece + base;
}
u64 accumulator_count(unsigned threads, u64 piece) {
  return u64{threads} * 4 * (piece + base);
}

// The coefficients of theta^e for targets 1 ... K, piece by piece (see above).
class series {
 public:
  series(u64 big_k, u64 e, u64 piece, kernel::sweep_function kernel_sweep)
      : big_k_(big_k),
        twice_e1_(2 * ((e + 1) % mod) % mod),
        piece_(piece),
        sweep_(kernel_sweep),
        storage_(coefficient_count(big_k)),
        p_(storage_.data() + base),
        inverses_(inverse_count(piece)) {
    p_[0] = 1;
  }

  u64 pieces() const { return (big_k_ + piece_ - 1) / piece_; }
  u64 first(u64 u) const { return 1 + u * piece_; }
  u64 end(u64 u) const { return std::min(first(u) + piece_, big_k_ + 1); }
  u64 piece_size() const { return piece_; }
  // Targets a sweep of piece u covers (whole rows; past K they are never finished).
  u64 swept(u64 u) const { return round_up(end(u) - first(u), base); }
  // One past the largest c of any term: c*c <= K exactly for c < c_limit().
  u64 c_limit() const { return isqrt(big_k_) + 1; }
  // Values of c the top level sweeps for every piece: c_top() <= c < c_limit().
  u64 c_top() const { return std::min(ceil_sqrt(piece_), c_limit()); }

  // Sweeps into the accumulators at acc: B of targets first, first + 1, ..., W `stride` further.
  void sweep(u32* acc, u64 stride, u64 first, u64 count, u64 c_begin, u64 c_stop) const {
    if (c_begin < c_stop) sweep_({p_, acc, acc + stride, first, count, c_begin, c_stop});
  }

  // The accumulators of the piece being finished: the caller's (which the levels below add
  // to), the other threads', each B then W `stride` further, for the targets from `first` on.
  struct piece_accumulators {
    u32* own;
    std::span<u32* const> others;
    u64 stride;
    u64 first;
  };

  // Finishes piece u, whose accumulators hold its terms with c >= c_top(): the threads' own,
  // the caller's first, each zeroed once read.
  void finish_piece(u64 u, std::span<u32* const> accumulators, u64 stride) {
    const piece_accumulators acc{accumulators.front(), accumulators.subspan(1), stride, first(u)};
    for (u64 a = first(u); a < end(u); a += 4096)
      invert(acc, a, std::min(a + 4096, end(u)));
    finish(acc, first(u), end(u), c_top());
  }

  // sum over c >= 1 of 2c * objem(e, K - c*c), with objem(e, J) = p_0 + ... + p_J.
  u64 final_sum() {
    u64 run = p_[0];
    for (u64 j = 1; j <= big_k_; ++j) {  // p_j becomes objem(e, j), in place
      run += p_[j];                      // both below m
      run -= run >= mod ? mod : 0;
      p_[j] = static_cast<u32>(run);
    }
    u64 sum = 0;
    for (u64 c = 1; c * c <= big_k_; ++c)
      sum = (sum + mul_mod(2 * c % mod, p_[big_k_ - c * c])) % mod;
    return sum;
  }

 private:
  // inverses_[j - acc.first] = 1/j mod m for a <= j < b: one power for them all, the products
  // taken in 8 chains that the processor can overlap.
  void invert(const piece_accumulators& acc, u64 a, u64 b) {
    constexpr std::size_t chains = 8;
    std::array<u64, chains> run;
    run.fill(1);
    u32* const out = inverses_.data() + (a - acc.first);
    for (u64 l = 0; l < b - a; ++l) {  // out[l]: the product of the chain's values before
      out[l] = static_cast<u32>(run[l % chains]);
      run[l % chains] = mul_mod(run[l % chains], a + l);
    }
    std::array<u64, chains> before;  // before[t]: the product of chains 0 ... t-1
    before[0] = 1;
    for (std::size_t t = 1; t < chains; ++t)
      before[t] = mul_mod(before[t - 1], run[t - 1]);
    const u64 all = common::pow_mod(mul_mod(before[chains - 1], run[chains - 1]), mod - 2);
    std::array<u64, chains> inverse;  // 1 / (the product of chain t)
    u64 after = 1;                    // the product of chains t+1 ... 7
    for (std::size_t t = chains; t-- > 0;) {
      inverse[t] = mul_mod(all, mul_mod(before[t], after));
      after = mul_mod(after, run[t]);
    }
    for (u64 l = b - a; l-- > 0;) {
      const std::size_t t = l % chains;
      const u64 x = mul_mod(out[l], inverse[t]);
      inverse[t] = mul_mod(inverse[t], a + l);
      out[l] = static_cast<u32>(x);
    }
  }

  // Finishes targets a ... b-1, whose accumulators hold their terms with c >= swept_from.
  void finish(const piece_accumulators& acc, u64 a, u64 b, u64 swept_from) {
    if (b - a <= base) {
      finish_one_by_one(acc, a, b, swept_from);
      return;
    }
    u64 size = base;
    while (size * fan < b - a)
      size *= fan;
    for (u64 s = a; s < b; s += size) {
      const u64 t = std::min(s + size, b);
      const u64 c_begin = std::min(ceil_sqrt(size), swept_from);  // c*c >= size: reads before s
      sweep(acc.own + (s - acc.first), acc.stride, s, round_up(t - s, base), c_begin, swept_from);
      finish(acc, s, t, c_begin);
    }
  }

  // The terms with c < swept_from, then p_j, for j = a ... b-1 in order. The term of c = 1
  // reads the coefficient just finished: it is folded into one multiplier,
  //   p_j = h_j W'_j - 2 B'_j + (h_j - 2) p_(j-1)
  // (B', W' without it), so that one multiplication separates p_(j-1) from p_j.
  void finish_one_by_one(const piece_accumulators& acc, u64 a, u64 b, u64 swept_from) {
    assert(swept_from >= 2);
    u64 previous = p_[a - 1];
    for (u64 j = a; j < b; ++j) {
      const u64 at = j - acc.first;
      u64 sum_b = std::exchange(acc.own[at], 0);  // each < 2^32: far from 2^64
      u64 sum_w = std::exchange(acc.own[acc.stride + at], 0);
      for (u32* const other : acc.others) {
        sum_b += std::exchange(other[at], 0);
        sum_w += std::exchange(other[acc.stride + at], 0);
      }
      for (u64 c = 2; c < swept_from && c * c <= j; ++c) {  // c*c < base
        sum_b += p_[j - c * c];
        sum_w += c * c * p_[j - c * c];
      }
      const u64 h = mul_mod(twice_e1_, inverses_[at]);
      const u64 rest = (mul_mod(h, sum_w % mod) + 2 * (mod - sum_b % mod)) % mod;
      const u64 p = (rest + mul_mod(h + mod - 2, previous)) % mod;
      p_[j] = static_cast<u32>(p);
      previous = p;
    }
  }

  u64 big_k_;
  u64 twice_e1_;
  u64 piece_;
  kernel::sweep_function sweep_;
  common::table<u32> storage_;  // `base` zeros, then p_0 ... p_K, then `base` more
  u32* p_;
  common::table<u32> inverses_;  // of the targets of the piece being finished
};

// Accumulators for the pieces in flight: two per thread (the piece being finished and the
// next one), each B for the piece's targets then W `stride()` further (32-bit values), zero
// until swept into.
class accumulators {
 public:
  accumulators(unsigned threads, u64 piece)
      : threads_(threads), stride_(piece + base), data_(accumulator_count(threads, piece)) {}
  u64 stride() const { return stride_; }
  u32* of(unsigned worker, u64 u) const {
    return data_.data() + (2 * worker + u % 2) * 2 * stride_;
  }
  // Every thread's of piece u, the caller's first.
  std::vector<u32*> all(u64 u) const {
    std::vector<u32*> list;
    for (unsigned w = 0; w < threads_; ++w)
      list.push_back(of(w, u));
    return list;
  }

 private:
  unsigned threads_;
  u64 stride_;
  common::table<u32> data_;
};

}  // namespace

unsigned default_threads(std::uint64_t big_k) {
  return big_k >= threaded_from ? common::usable_cpus() : 1U;
}

std::uint64_t series_bytes(std::int64_t n, std::int64_t k, unsigned threads) {
  if (n <= 2) return 0;
  threads = std::max(threads, 1U);
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  const u64 piece = default_piece(big_k);
  const auto cost = [](u64 values) { return common::table_memory::cost(values * sizeof(u32)); };
  return cost(coefficient_count(big_k)) + cost(inverse_count(piece)) +
         cost(accumulator_count(threads, piece)) + u64{threads - 1} * workers::thread_bytes;
}

namespace {

// theta^0 = 1 and theta^1 = theta are known: objem(0, J) = 1 and objem(1, J) = 2 isqrt(J) + 1,
// so for n <= 2 the sum over c is all there is: |k| steps.
u64 sum_of_known_powers(std::int64_t n, u64 big_k) {
  u64 sum = 0;
  for (u64 c = 1; c * c <= big_k; ++c) {
    const u64 count = n == 1 ? 1 : 2 * isqrt(big_k - c * c) + 1;
    sum = (sum + mul_mod(2 * c % mod, count)) % mod;
  }
  return sum;
}

// The schedule of the series' work: its pieces finished in order by the caller's thread,
// while every thread sweeps the top level's terms of the next piece.
void compute(series& s, workers& team, const accumulators& acc, const series_options& options,
             u64 big_k) {
  // The top level's terms of piece u, a chunk of values of c at a time, each thread into its
  // own accumulators: first those with c >= c_early, which read only coefficients before the
  // piece before (they are summed while it is finished), then the others, which wait until it
  // is.
  const u64 piece = s.piece_size();
  const u64 c_early = std::min(std::max(ceil_sqrt(2 * piece), s.c_top()), s.c_limit());
  constexpr u64 chunk_c = kernel::chunk;
  const auto chunks = [](u64 c_begin, u64 c_stop) {
    return c_begin < c_stop ? (c_stop - c_begin + chunk_c - 1) / chunk_c : 0;
  };
  const u64 early = chunks(c_early, s.c_limit());
  std::atomic<u64> finished{0};  // pieces finished
  const auto post_sweeps = [&](u64 u) {
    team.post(early + chunks(s.c_top(), c_early), [&, u](unsigned worker, u64 chunk) {
      u64 c = c_early + chunk * chunk_c;
      u64 c_stop = s.c_limit();
      if (chunk >= early) {
        for (u64 done = finished.load(std::memory_order_acquire); done < u;
             done = finished.load(std::memory_order_acquire)) {
          finished.wait(done, std::memory_order_acquire);
        }
        c = s.c_top() + (chunk - early) * chunk_c;
        c_stop = c_early;
      }
      s.sweep(acc.of(worker, u), acc.stride(), s.first(u), s.swept(u), c,
              std::min(c + chunk_c, c_stop));
    });
  };
  const u64 total = s.pieces();
  post_sweeps(0);
  team.finish();
  for (u64 u = 0; u < total; ++u) {
    if (u + 1 < total) post_sweeps(u + 1);  // shared while this piece is finished
    const std::vector<u32*> accs = acc.all(u);
    s.finish_piece(u, accs, acc.stride());
    finished.store(u + 1, std::memory_order_release);
    finished.notify_all();
    team.finish();
    if (options.progress && big_k >= progress_from) {
      const double done = static_cast<double>(s.end(u) - 1) / static_cast<double>(big_k);
      options.progress(done * std::sqrt(done));  // the work per coefficient grows like its sqrt
    }
  }
}

}  // namespace

std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  assert(n <= 2 || k * k < common::m);
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  const u64 n_mod = static_cast<u64>(n) % mod;
  if (n <= 2) return static_cast<std::int64_t>(mul_mod(n_mod, sum_of_known_powers(n, big_k)));

  const u64 piece = options.piece != 0 ? options.piece : default_piece(big_k);
  assert(piece >= base && (piece & (piece - 1)) == 0);
  series s(big_k, static_cast<u64>(n - 1) % mod, piece, kernel::sweep_for(common::simd::active()));
  workers team(options.threads != 0 ? options.threads : default_threads(big_k),
               options.thread_starts);
  const accumulators acc(team.count(), piece);
  compute(s, team, acc, options, big_k);
  return static_cast<std::int64_t>(mul_mod(n_mod, s.final_sum()));
}

}  // namespace ballsum
