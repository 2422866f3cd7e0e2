#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ballsum/arithmetic/k_limit.hpp"
#include "common/reader.hpp"
#include "common/result.hpp"

namespace ballsum {

// The sum, over every integer vector x of length n with x1^2 + ... + xn^2 <= k^2, of
// |x1| + ... + |xn|, modulo m; or why there is none: n < 0; |k| > k_limit; or more memory than
// the process's budget holds (common::memory_budget), even with one thread; where it does not
// hold one thread per CPU, fewer share the work. n = 0 gives 0 (only the empty vector) for
// every |k| up to k_limit; beyond it k is refused whatever n is.
// `progress`, when given, is told the share of the work done now and then during a long run
// (see series_options::progress).
common::result<std::int64_t> lattice_sum(std::int64_t n, std::int64_t k,
                                         const std::function<void(double)>& progress = {});

// Reads n and k (decimal, signed 64-bit) and computes lattice_sum.
common::result<std::int64_t> solve(common::reader& in,
                                   const std::function<void(double)>& progress = {});

// What a run of the program may be given besides n and k.
struct run_options {
  // As lattice_sum's.
  std::function<void(double)> progress = {};
  // A folder to keep the state of a series in, so that a run stopped part way goes on where
  // it stopped when run again (checkpoint.hpp); nothing: none. Runs without a series (closed
  // forms, the recurrences, no table) take no notice of it.
  std::optional<std::string> checkpoint = std::nullopt;
  // Told the share of the work a resumed run starts at.
  std::function<void(double)> resumed = {};
  // Told once, with the reason, where the checkpoint stops working (the run goes on).
  std::function<void(const std::string&)> warning = {};
};

// How a run ended: its answer, or the signal (SIGINT, SIGTERM, SIGHUP) that stopped it once
// its checkpoint had kept what it had done.
struct outcome {
  std::int64_t answer = 0;
  int stopped_by = 0;
};

// lattice_sum, with a checkpoint where the options give one; and reading n and k first.
// Besides lattice_sum's refusals: why the checkpoint cannot be taken up.
common::result<outcome> run(std::int64_t n, std::int64_t k, const run_options& options);
common::result<outcome> run(common::reader& in, const run_options& options);

}  // namespace ballsum
