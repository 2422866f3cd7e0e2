// The rate of ballsum's series kernel (terms a second) for each tier and value of c: the sweep
// of 32 values of c from c over a top-level piece of 2^17 targets, the first target just past
// (c + 31)^2, as in the series. The coefficients each window reads lie 2c targets apart for c
// and c + 1, so the rate follows the cache they come from.
// Run: build/test/bench/ballsum_sweep
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ballsum/series/kernel.hpp"
#include "common/modulus.hpp"
#include "common/simd.hpp"

namespace {

namespace kernel = ballsum::kernel;
using common::simd::tier;

constexpr std::uint64_t piece = std::uint64_t{1} << 17;
constexpr std::uint64_t span = 32;

void sweep(benchmark::State& state, tier t) {
  const auto c = static_cast<std::uint64_t>(state.range(0));
  // Targets first ... first + piece - 1 read coefficients first - (c + span - 1)^2 (>= row) to
  // first + piece - c^2: keep those and the row below, not the whole series.
  const std::uint64_t first = (c + span) * (c + span);
  const std::uint64_t needed = first + piece - c * c + kernel::row;
  std::vector<std::uint32_t> storage(kernel::row + needed);
  std::mt19937 random(7);
  for (std::uint32_t& x : storage)
    x = static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(common::m));
  std::vector<std::uint32_t> acc(2 * piece);  // B, then W
  const common::simd::scoped_tier use(t);
  const kernel::sweep_function run = kernel::sweep_for(t);
  for (auto _ : state) {
    run({storage.data() + kernel::row, acc.data(), acc.data() + piece, first, piece, c, c + span});
    benchmark::DoNotOptimize(acc.data());
  }
  state.counters["terms/s"] = benchmark::Counter(static_cast<double>(piece * span),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void register_all() {
  for (const tier t : common::simd::built_tiers()) {
    if (!common::simd::supported(t)) continue;
    auto* b = benchmark::RegisterBenchmark(("sweep/" + std::string(common::simd::name(t))).c_str(),
                                           [t](benchmark::State& state) { sweep(state, t); });
    for (const int c :
         {40, 100, 400, 1000, 2000, 3000, 4500, 6000, 9000, 13000, 18000, 24000, 31000})
      b->Arg(c);
    b->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
