#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/running/thresholds.hpp"
#include "common/modulus.hpp"
#include "common/result.hpp"

namespace ballsum {

// Why the prime p cannot be the modulus of a series up to k*k = big_k, or nothing where it
// can: what prime_problem asks (exponent.hpp), and its least multiple from m on must stay
// within the sweep's moduli (kernel::kernel_modulus: every prime below 3.9 * 10^7 and m
// itself).
std::optional<std::string> modulus_problem(std::uint64_t p, std::uint64_t big_k);

// Where a series stands: how many of the coefficients are final, their low digits [0,
// low_end) and, in the square's phase, their high digits [0, high_end), and the phase that
// goes on from there (0 the square's, 1 the plain one: see series.cpp). A series goes on from
// any such position, whatever the pieces it was made in.
struct series_position {
  unsigned phase = 0;
  std::uint64_t low_end = 0;
  std::uint64_t high_end = 0;
  bool operator==(const series_position&) const = default;
};

// What keeps a series' coefficients as they are finished, so that a run stopped part way can
// go on where they end (checkpoint.hpp keeps them in a folder).
class series_keeper {
 public:
  virtual ~series_keeper() = default;
  // Where the kept coefficients end; nothing where none are kept.
  virtual std::optional<series_position> kept() const = 0;
  // Reads the kept coefficients into low[0, low_end) and high[0, high_end) (of kept()); what
  // is wrong with them where they cannot be read whole.
  virtual common::result<void> load(std::uint32_t* low, std::uint32_t* high) = 0;
  // The share of the work a resumed run starts at.
  virtual void resumed_at(double /*share*/) {}
  // After each piece, with every coefficient final up to `at` (low and high: the tables, which
  // stay as they are until settle() has returned). `phase_end`: the phase's last piece. Returns
  // true where the run is to stop now, what it has done kept.
  virtual bool after_piece(const series_position& at, const std::uint32_t* low,
                           const std::uint32_t* high, bool phase_end) = 0;
  // Returns once nothing reads the tables any more (before the series changes them).
  virtual void settle() = 0;
};

// The lattice-ball sum (objem2(n, k*k)) through one power of the theta series, modulo a prime
// p, worked out once: the split of the exponent, the phases and the sizes of their pieces,
// from which both the memory the run takes and the run itself follow (see series.cpp).
// Time about (2/3)|k|^3 terms (a stored value added, and added times a small weight) whatever
// n is, twice that for the coefficients below the largest multiple of p up to k*k, shared
// among threads; memory bytes(threads): about 4 bytes
// per coefficient, 8 below that multiple. The answer is the same whatever the threads, pieces
// and vector tier.
class series_plan {
 public:
  // `modulus`: p, m unless a test takes a small prime, with which every step of the series
  // is reached at small k. `piece`: targets of the pieces the series is finished in (a power
  // of two from 64 on); 0 picks by k and the threads the run will take (`threads`: 0 for
  // default_threads(k*k)) (tests use small pieces to reach every level with small k).
  // @param 1 <= n, |k| <= k_limit
  // @throws std::invalid_argument, with modulus_problem's text, where p cannot be used, or
  //         naming the piece where it is not a power of two from 64 on
  series_plan(std::int64_t n, std::int64_t k,
              std::uint64_t modulus = static_cast<std::uint64_t>(common::m),
              std::uint64_t piece = 0, unsigned threads = 0);

  // Bytes the run allocates with `threads` threads (0 where it needs no table).
  std::uint64_t bytes(unsigned threads) const;

  // The sum modulo p. `threads`: to share the work among; 0 is threads(), and a
  // count given is used however small the work (tests use it to reach the shared path with
  // small k). `thread_starts`: how many threads besides the caller's may be started (tests use
  // it to refuse threads). `progress`: called after each piece, from k*k = progress_from on,
  // with the share of the work done so far (0 ... 1), on the calling thread.
  std::int64_t sum(unsigned threads = 0, unsigned thread_starts = UINT_MAX,
                   const std::function<void(double)>& progress = {}) const;
  // The same, starting where `keeper` kept the coefficients and keeping them as it goes:
  // nothing where the keeper stopped the run; the keeper's complaint where what it kept cannot
  // be read.
  common::result<std::optional<std::int64_t>> sum_kept(
      series_keeper& keeper, unsigned threads = 0,
      const std::function<void(double)>& progress = {}) const;
  // The share of the work done once the coefficients are final up to target `last`.
  double share_done(std::uint64_t last) const;
  // Where the series stands once its coefficients are final below `low_end` (what it tells
  // its keeper after a piece that ends there); nothing where that is no such place (below
  // 2, above k*k + 1, or where there is no series).
  std::optional<series_position> position_at(std::uint64_t low_end) const;

  // The exponent n - 1 = stretched p + power, 0 <= power < p: modulo p, theta^(n-1) is
  // theta(q^p)^stretched theta^power (exponent.hpp), with its shifts' weights.
  const exponent_split& split() const { return split_; }
  std::uint64_t power() const { return split_.power; }
  std::uint64_t prime() const { return p_; }
  std::uint64_t big_k() const { return big_k_; }
  // The last target of the square's phase, p floor(k*k / p) (0: none, below p or known).
  std::uint64_t square_end() const { return square_end_; }
  // Targets of a piece of the square's phase (0 where there is none) and of the plain one.
  std::uint64_t square_piece() const { return square_piece_; }
  std::uint64_t plain_piece() const { return plain_piece_; }
  // The threads the run takes where it is given none: as many as pay for k*k (series.cpp),
  // of those default_threads gives; or the count the plan was made for.
  unsigned threads() const { return threads_; }

 private:
  std::uint64_t p_;
  std::uint64_t big_k_;
  exponent_split split_;
  std::uint64_t n_mod_;  // n mod p: the factor of the sum
  std::uint64_t square_end_;
  std::uint64_t square_piece_;
  std::uint64_t plain_piece_;
  unsigned threads_;
};

// The shortest piece the series takes for k*k = big_k with any number of threads: a plan with
// one thread and pieces of this length takes the least memory of any.
std::uint64_t shortest_piece(std::uint64_t big_k);

// What a test, a benchmark or the fuzzer may set for a series (see series_plan).
struct series_options {
  unsigned threads = 0;
  unsigned thread_starts = UINT_MAX;
  std::uint64_t piece = 0;
  std::function<void(double)> progress = {};
  std::uint64_t modulus = static_cast<std::uint64_t>(common::m);
};

// series_plan(n, k, options.modulus, options.piece).sum(options.threads, ...).
std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options = {});

}  // namespace ballsum
