// Where the recurrences beat the series: both ways to the lattice-ball sum for small n and k.
// Run: build/test/bench/ballsum_paths (the test preset builds the benchmarks)
#include <benchmark/benchmark.h>

#include "ballsum/recurrences/recurrences.hpp"
#include "ballsum/series/series.hpp"

namespace {

void recurrences(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ballsum::sum_by_recurrences(state.range(0), state.range(1)));
}

void series(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ballsum::series_sum(state.range(0), state.range(1)));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {1, 2, 3, 4, 6, 10, 20}) {
    for (const int k : {1, 2, 3, 5, 8, 12, 20, 40})
      b->Args({n, k});
  }
}

BENCHMARK(recurrences)->Apply(sizes);
BENCHMARK(series)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
