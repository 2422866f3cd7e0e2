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
//   j p_j = sum over c >= 1, c*c <= j of 2 ((e+1) c*c - j) p_(j - c*c)
//         = 2(e+1) A_j - 2j B_j,  with A_j = sum c*c p_(j-c*c),  B_j = sum p_(j-c*c).
//
// Each coefficient costs about sqrt(j) steps whatever e is. For e <= 1 the series is known
// outright and only the final sum over c is left. Modulo the prime m, e enters only
// through e mod m (p_j is a polynomial in e whose denominators divide j!), and the division
// by j is exact for every j < m: hence K = k*k < m.
//
// Layout of the work: p_j depends on p_(j-1), so consecutive coefficients are not
// independent, but the terms with c*c >= W of W consecutive coefficients only read
// coefficients before them. A block of `block` coefficients first takes those terms with
// vector arithmetic, then in sub-blocks of `sub_block` the terms with
// sub_block <= c*c < block, then one by one the few terms with c*c < sub_block.

#include "ballsum/series.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "ballsum/ballsum.hpp"
#include "common/modulus.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 mod = static_cast<u64>(common::m);
constexpr std::size_t block = 4096;    // coefficients finished together
constexpr std::size_t sub_block = 64;  // and inside a block
constexpr std::size_t lanes = 16;      // coefficients whose sums stay in registers
constexpr u64 tile = 32;               // values of c added per pass over a block
static_assert(block % sub_block == 0 && sub_block % lanes == 0);

// a, b < m < 2^30, so a*b < 2^60.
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

// For l < count and c_begin <= c < c_end:
//   weighted[l] += c*c * p[first + l - c*c],  plain[l] += p[first + l - c*c].
// Needs c_begin^2 >= count, so that every coefficient read precedes `first` (and is final),
// and p[first - c*c] readable down to index -block. count is a multiple of lanes. The caller
// bounds the sums: nothing here reduces.
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
// ThreadSanitizer would instrument the resolver that picks a clone, which runs before the
// sanitizer is ready: that build takes the baseline code alone.
#define ACCUMULATE_CLONES
#else
#define ACCUMULATE_CLONES __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#endif
ACCUMULATE_CLONES void accumulate(const u32* p, u64 first, std::size_t count, u64 c_begin,
                                  u64 c_end, u64* weighted, u64* plain) {
  for (u64 c0 = c_begin; c0 < c_end; c0 += tile) {
    const u64 c1 = std::min(c0 + tile, c_end);
    for (std::size_t l0 = 0; l0 < count; l0 += lanes) {
      u64 w[lanes];
      u64 s[lanes];
      for (std::size_t l = 0; l < lanes; ++l) {
        w[l] = weighted[l0 + l];
        s[l] = plain[l0 + l];
      }
      for (u64 c = c0; c < c1; ++c) {
        const auto square = static_cast<u32>(c * c);  // c*c <= K < 2^31
        // May point below p, into the padding.
        const u32* source =
            p + static_cast<std::ptrdiff_t>(first + l0) - static_cast<std::ptrdiff_t>(square);
        // Kept as a loop (not unrolled) so that it is vectorised, with the 32 x 32 -> 64-bit
        // multiplication where the target has one.
#pragma GCC unroll 1
        for (std::size_t l = 0; l < lanes; ++l) {
          w[l] += u64{square} * source[l];
          s[l] += source[l];
        }
      }
      for (std::size_t l = 0; l < lanes; ++l) {
        weighted[l0 + l] = w[l];
        plain[l0 + l] = s[l];
      }
    }
  }
}

// Brings every weighted sum below m.
void reduce(u64* weighted, u64& squares) {
  if (squares == 0) return;
  for (std::size_t l = 0; l < block; ++l)
    weighted[l] %= mod;
  squares = 0;
}

// For c in [from, to): the terms c*c * p[first + l - c*c] and p[first + l - c*c] of a whole
// block, added to weighted[l] and plain[l]. `squares` is the sum of c*c over the terms added
// to weighted since it was last reduced below m; it is reduced (and `squares` reset) before
// that sum would pass `budget`.
void sum_terms(const u32* p, u64 first, u64 from, u64 to, u64 budget, u64* weighted, u64* plain,
               u64& squares) {
  for (u64 c = from; c < to;) {
    u64 end = c;
    while (end < to && squares + end * end <= budget) {
      squares += end * end;
      ++end;
    }
    if (end == c) {
      if (squares != 0) {  // reduce, then start a new run with c
        reduce(weighted, squares);
        continue;
      }
      end = c + 1;  // one term alone, below m*m < 2^60, cannot overflow
      squares = budget;
    }
    accumulate(p, first, block, c, end, weighted, plain);
    c = end;
  }
}

// A hint to the processor that this thread is waiting.
void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Runs task(0), ..., task(count - 1), each on its own thread but the first, which runs on
// the caller's; returns when all are done. The threads are started once. Between calls they
// spin rather than sleep: a call comes every few hundred microseconds, and waking a
// sleeping thread would take a good part of that.
class workers {
 public:
  explicit workers(unsigned count) {
    for (unsigned i = 1; i < count; ++i) {
      threads_.emplace_back([this, i] {
        unsigned seen = 0;
        for (;;) {
          unsigned now = 0;
          while ((now = generation_.load(std::memory_order_acquire)) == seen)
            relax();
          seen = now;
          if (stop_.load(std::memory_order_relaxed)) return;
          if (i < shares_) (*task_)(i);
          finished_.fetch_add(1, std::memory_order_release);
        }
      });
    }
  }
  ~workers() {
    stop_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    for (std::thread& t : threads_)
      t.join();
  }
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;

  // @param shares <= the count given to the constructor
  void run(unsigned shares, const std::function<void(unsigned)>& task) {
    if (shares <= 1 || threads_.empty()) {
      task(0);
      return;
    }
    task_ = &task;
    shares_ = shares;
    finished_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);  // publishes task_ and shares_
    task(0);
    while (finished_.load(std::memory_order_acquire) != threads_.size())  // and their sums
      relax();
  }

 private:
  std::vector<std::thread> threads_;
  const std::function<void(unsigned)>* task_ = nullptr;
  unsigned shares_ = 0;
  std::atomic<unsigned> generation_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<bool> stop_{false};
};

// The CPUs this process may run on.
unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

std::uint64_t series_bytes(std::int64_t n, std::int64_t k) {
  if (n <= 2) return 0;
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  return (big_k + 1 + block) * sizeof(u32);
}

std::int64_t series_sum(std::int64_t n, std::int64_t k, const series_options& options) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  assert(n <= 2 || k * k < common::m);
  const auto big_k = static_cast<u64>(k) * static_cast<u64>(k);
  const u64 n_mod = static_cast<u64>(n) % mod;
  // theta^0 = 1 and theta^1 = theta are known: objem(0, J) = 1 and objem(1, J) = 2 isqrt(J) + 1.
  if (n <= 2) {
    u64 sum = 0;
    for (u64 c = 1; c * c <= big_k; ++c) {
      const u64 count = n == 1 ? 1 : 2 * isqrt(big_k - c * c) + 1;
      sum = (sum + mul_mod(2 * c % mod, count)) % mod;
    }
    return static_cast<std::int64_t>(mul_mod(n_mod, sum));
  }

  const u64 e = static_cast<u64>(n - 1) % mod;
  const u64 twice_e1 = 2 * ((e + 1) % mod) % mod;

  // A weighted sum starts below m and gains c*c * p < c*c * m per term; it is reduced
  // before the c*c of its terms add up to more than `budget`, so it never exceeds
  // m + budget * m <= 2^64 - 1. A plain sum gains fewer than sqrt(K) + 1 < 2^16 terms
  // below m < 2^30 and stays below 2^46 without reduction.
  const u64 budget_max = (std::numeric_limits<u64>::max() - mod) / mod;
  const u64 budget =
      options.reduce_after == 0 ? budget_max : std::min(options.reduce_after, budget_max);

  // The terms of a block with c*c >= 2 * block read only coefficients of the blocks before
  // the previous one: they are summed for the next block while this one is being finished,
  // shared out among the workers in chunks of c, each worker into arrays of its own; the
  // sums are added up at the end of the block. Sums modulo m come out the same however they
  // are shared. Below k*k = threaded_from the work is too small to pay for workers.
  const unsigned threads =
      options.threads != 0 ? options.threads : (big_k >= threaded_from ? usable_cpus() : 1U);
  struct sums {
    std::array<u64, block> weighted;
    std::array<u64, block> plain;
  };
  std::vector<sums> ahead(threads);  // per worker, for the next block
  std::optional<workers> pool;
  if (threads > 1) pool.emplace(threads);
  const auto& progress = options.progress;

  // p[-block .. -1] are zero, so terms with c*c > j read zero instead of needing a test.
  std::vector<u32> storage(block + big_k + 1, 0);
  u32* const p = storage.data() + block;
  p[0] = 1;

  sums current{};  // of the block being finished: its early terms, summed the block before
  std::array<u64, block> inverse;
  const u64 c_block = ceil_sqrt(block);
  const u64 c_early = ceil_sqrt(2 * block);
  const u64 c_sub = ceil_sqrt(sub_block);
  constexpr u64 chunk = 32;  // values of c a worker takes at a time
  std::atomic<u64> next_chunk{0};

  for (u64 first = 1; first <= big_k; first += block) {
    const auto count = static_cast<std::size_t>(std::min<u64>(block, big_k + 1 - first));
    const u64 next_first = first + block;
    // The early terms of the next block: c_early <= c <= its c_max.
    const u64 next_c_max = next_first <= big_k ? isqrt(std::min(next_first + block - 1, big_k)) : 0;
    const u64 chunks = next_c_max >= c_early ? (next_c_max + 1 - c_early + chunk - 1) / chunk : 0;
    next_chunk.store(0, std::memory_order_relaxed);
    const auto sum_ahead = [&](unsigned worker) {
      sums& mine = ahead[worker];
      mine.weighted.fill(0);
      mine.plain.fill(0);
      u64 squares = 0;
      for (u64 i = next_chunk.fetch_add(1, std::memory_order_relaxed); i < chunks;
           i = next_chunk.fetch_add(1, std::memory_order_relaxed)) {
        const u64 from = c_early + i * chunk;
        sum_terms(p, next_first, from, std::min(from + chunk, next_c_max + 1), budget,
                  mine.weighted.data(), mine.plain.data(), squares);
      }
      reduce(mine.weighted.data(), squares);
    };
    const auto finish_block = [&] {
      // Inverses of first ... first+count-1 from one power: inverse[l] = prefix / product.
      u64 product = 1;
      for (std::size_t l = 0; l < count; ++l) {
        inverse[l] = product;
        product = mul_mod(product, first + l);
      }
      u64 inverse_product = common::pow_mod(product, mod - 2);
      for (std::size_t l = count; l-- > 0;) {
        inverse[l] = mul_mod(inverse[l], inverse_product);
        inverse_product = mul_mod(inverse_product, first + l);
      }
      u64* const weighted = current.weighted.data();
      u64* const plain = current.plain.data();
      // The late terms, block <= c*c < 2 * block (weighted stays below m).
      const u64 c_max = isqrt(first + count - 1);
      u64 squares = 0;
      sum_terms(p, first, c_block, std::min(c_early, c_max + 1), budget, weighted, plain, squares);
      reduce(weighted, squares);
      // The remaining terms have c*c < block, all together less than block^1.5 * m < 2^47.
      for (std::size_t s = 0; s < count; s += sub_block) {
        const u64 sub_first = first + s;
        const u64 c_end = std::min(c_block, isqrt(sub_first + sub_block - 1) + 1);
        if (c_sub < c_end) {
          accumulate(p, sub_first, sub_block, c_sub, c_end, weighted + s, plain + s);
        }
        for (std::size_t l = s; l < std::min(count, s + sub_block); ++l) {
          const u64 j = first + l;
          u64 a = weighted[l];
          u64 b = plain[l];
          for (u64 c = 1; c < c_sub && c * c <= j; ++c) {
            a += c * c * p[j - c * c];
            b += p[j - c * c];
          }
          const u64 numerator = (mul_mod(twice_e1, a % mod) + mod - mul_mod(2 * j % mod, b % mod));
          p[j] = static_cast<u32>(mul_mod(numerator % mod, inverse[l]));
        }
      }
    };
    // The caller's thread finishes this block, then joins the others on the next one's early
    // terms; those read only coefficients before this block, which no one writes now.
    const std::function<void(unsigned)> task = [&](unsigned worker) {
      if (worker == 0) finish_block();
      sum_ahead(worker);
    };
    if (pool) {
      pool->run(threads, task);
    } else {
      task(0);
    }
    // The next block starts from the early sums (each < m after sum_terms).
    for (std::size_t l = 0; l < block; ++l) {
      u64 w = 0;
      u64 v = 0;
      for (const sums& x : ahead) {
        w = (w + x.weighted[l]) % mod;
        v += x.plain[l];  // at most sqrt(K) + 1 < 2^16 terms below m in all
      }
      current.weighted[l] = w;
      current.plain[l] = v;
    }
    if (progress && big_k >= progress_from) {
      const double done = static_cast<double>(first + count - 1) / static_cast<double>(big_k);
      progress(done * std::sqrt(done));  // the work per coefficient grows like its sqrt
    }
  }

  pool.reset();  // the workers stop spinning

  // objem(n-1, J) = p_0 + ... + p_J, in place.
  for (u64 j = 1; j <= big_k; ++j)
    p[j] = static_cast<u32>((p[j] + u64{p[j - 1]}) % mod);
  u64 sum = 0;
  for (u64 c = 1; c * c <= big_k; ++c)
    sum = (sum + mul_mod(2 * c % mod, p[big_k - c * c])) % mod;
  return static_cast<std::int64_t>(mul_mod(n_mod, sum));
}

}  // namespace ballsum
