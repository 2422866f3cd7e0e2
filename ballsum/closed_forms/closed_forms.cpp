// The lattice-ball sum through powers of theta in closed form (closed_forms.hpp): the table of
// the ways, the shifts of exponent.hpp, and the threads that share a sum's parts.

#include "ballsum/closed_forms/closed_forms.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ballsum/arithmetic/exponent.hpp"
#include "ballsum/arithmetic/integer_roots.hpp"
#include "ballsum/arithmetic/k_limit.hpp"
#include "ballsum/arithmetic/modular.hpp"
#include "ballsum/closed_forms/divisor_sums.hpp"
#include "ballsum/closed_forms/theta_sieve.hpp"
#include "ballsum/running/thresholds.hpp"
#include "ballsum/running/workers.hpp"

namespace ballsum {
namespace {

using u64 = std::uint64_t;

// The sum over the targets of sum over c >= 1 of 2c objem(b, T - c*c), in parts for the
// threads, whichever way b takes.
class closed_sum {
 public:
  // Fills at most one of the two optionals, and the other methods choose their way by which one is
  // filled; both empty means outright. A b with no closed form must be refused beforehand, as
  // plan_of does.
  closed_sum(u64 b, const std::vector<shift>& targets, const modular& mod, u64 segment)
      : b_(b), targets_(targets), mod_(mod) {
    switch (way_of(b)) {
      case closed_way::divisor_sums:
        divisors_.emplace(b, targets, mod);
        break;
      case closed_way::times_theta:
        sieve_.emplace(b, targets, mod, segment != 0 ? segment : theta_sieve::default_segment);
        break;
      default:
        break;
    }
  }

  // The outright way has one part for each target.
  u64 parts() const {
    if (divisors_) return divisors_->parts();
    if (sieve_) return sieve_->parts();
    return targets_.size();
  }
  // The work of a part in the measure of its own way, used only as a share of the total for
  // progress. The 1 added keeps an outright part from counting as nothing.
  u64 steps(u64 part) const {
    if (divisors_) return divisors_->steps(part);
    if (sieve_) return sieve_->steps(part);
    return isqrt(targets_[part].target) + 1;
  }
  u64 scratch_bytes() const { return sieve_ ? sieve_->scratch_bytes() : 0; }
  theta_sieve::sum_over_c::scratch_ptr make_scratch() const {
    return sieve_ ? sieve_->make_scratch() : nullptr;
  }
  // Threads call this at the same time on one object, so what a part writes to goes in `space`,
  // one for each thread. It may be null except with the sieve, the only way that dereferences it.
  u64 sum(u64 part, theta_sieve::sum_over_c::scratch* space) const {
    if (divisors_) return divisors_->sum(part);
    if (sieve_) return sieve_->sum(part, *space);
    // Outright: objem(0, t) = 1, so that the sum over c is c_last (c_last + 1); objem(1, t) =
    // 2 floor(sqrt(t)) + 1, so that it is W(T).
    const u64 big_t = targets_[part].target;
    const u64 c_last = isqrt(big_t);
    // For b = 0 and T = 10, c runs to 3 and 2 + 4 + 6 = 12 = 3 * 4.
    const u64 sum = mod_.reduce(b_ == 0 ? c_last * (c_last + 1) : theta_sieve::w_at(big_t));
    return mod_.mul(sum, targets_[part].weight);
  }

 private:
  u64 b_;
  std::vector<shift> targets_;
  modular mod_;
  std::optional<divisor_sums::sum_over_c> divisors_;
  std::optional<theta_sieve::sum_over_c> sieve_;
};

// The split of n, its targets and its way, after the checks.
struct closed_plan {
  u64 p;
  u64 big_k;
  exponent_split split;
  // Empty where the whole sum is 0; both callers return before building a closed_sum from it.
  std::vector<shift> targets;
};

closed_plan plan_of(std::int64_t n, std::int64_t k, u64 p) {
  assert(n >= 1 && k >= -k_limit && k <= k_limit);
  // A negative k wraps when cast, but its square modulo 2^64 is still right: -3 gives 9.
  const u64 big_k = static_cast<u64>(k) * static_cast<u64>(k);
  if (const auto problem = prime_problem(p, big_k)) throw std::invalid_argument(*problem);
  const exponent_split e = split_exponent(n, p);
  if (!has_closed_form(e.power)) {
    throw std::invalid_argument("theta^" + std::to_string(e.power) + " has no closed form here");
  }
  closed_plan plan{p, big_k, e, {}};
  // With n a multiple of p the final factor is 0, and with k = 0 there is no c >= 1 to sum over.
  if (e.n_mod != 0 && big_k != 0) plan.targets = shifts(big_k, p, e);
  return plan;
}

}  // namespace

std::uint64_t closed_form_count(std::uint64_t b, std::uint64_t t, std::uint64_t p) {
  assert(has_closed_form(b) && t < (u64{1} << 31) && p > b);
  const modular mod(p);
  switch (way_of(b)) {
    case closed_way::outright:
      return b == 0 ? 1 : mod.reduce(2 * isqrt(t) + 1);
    case closed_way::divisor_sums:
      return divisor_sums::count(b, t, mod);
    default: {  // theta times theta^(b-1): the sum over x of objem(b-1, t - x*x)
      // x = 0 counts once and each x >= 1 twice, for x and -x. For b = 3 and t = 2 this is 9 + 2 *
      // 5 = 19 vectors.
      u64 sum = divisor_sums::count(b - 1, t, mod);
      for (u64 x = 1; x * x <= t; ++x)
        sum = mod.reduce(sum + 2 * divisor_sums::count(b - 1, t - x * x, mod));
      return sum;
    }
  }
}

// Runs the same checks as closed_form_sum, so it throws for the same arguments, and builds the sum
// without computing it. The figure is for the sieve's default segment, and 0 threads count as one.
std::uint64_t closed_form_bytes(std::int64_t n, std::int64_t k, unsigned threads,
                                std::uint64_t modulus) {
  const closed_plan plan = plan_of(n, k, modulus);
  if (way_of(plan.split.power) != closed_way::times_theta || plan.targets.empty()) return 0;
  const closed_sum sum(plan.split.power, plan.targets, modular(modulus), 0);
  return u64{std::max(threads, 1U)} * sum.scratch_bytes();
}

// Each worker adds the parts it takes into a partial sum of its own; these are added up once the
// team has finished, and the factor n mod p, common to all, is applied last.
std::int64_t closed_form_sum(std::int64_t n, std::int64_t k, const closed_form_options& options) {
  const closed_plan plan = plan_of(n, k, options.modulus);
  if (plan.targets.empty()) return 0;
  const modular mod(plan.p);
  const closed_sum sum(plan.split.power, plan.targets, mod, options.segment);
  const u64 parts = sum.parts();
  const bool reporting = options.progress && plan.big_k >= closed_form_progress_from;
  u64 total_steps = 0;
  for (u64 part = 0; part < parts; ++part)
    total_steps += sum.steps(part);

  const unsigned wanted = options.threads != 0 ? options.threads : default_threads(plan.big_k);
  // No more workers than parts: 8 wanted for 3 parts makes a team of at most 3.
  workers team(static_cast<unsigned>(std::min<u64>(wanted, std::max<u64>(parts, 1))),
               options.thread_starts);
  std::vector<theta_sieve::sum_over_c::scratch_ptr> scratch;
  // One for each worker of the team as it is, since the worker's number is the index below; null
  // entries without the sieve.
  for (unsigned w = 0; w < team.count(); ++w)
    scratch.push_back(sum.make_scratch());
  struct alignas(64) partial {  // a thread's, on a cache line of its own
    u64 sum = 0;
  };
  std::vector<partial> partials(team.count());
  std::atomic<u64> steps_done{0};
  team.post(parts, [&](unsigned worker, u64 part) {
    partials[worker].sum = mod.reduce(partials[worker].sum + sum.sum(part, scratch[worker].get()));
    if (reporting) {
      // fetch_add returns the count before this part, hence the steps added again. Relaxed order
      // is enough, as no other data is read on the strength of this counter.
      const u64 done =
          steps_done.fetch_add(sum.steps(part), std::memory_order_relaxed) + sum.steps(part);
      // Only worker 0 reports, which keeps the callback on the calling thread; parts done by
      // others show in its next report.
      if (worker == 0) {
        options.progress(static_cast<double>(done) / static_cast<double>(total_steps));
      }
    }
  });
  // The partial sums may be read only after this, when no worker still writes to them.
  team.finish();
  // Worker 0 need not have taken the last part, so the end is reported here.
  if (reporting) options.progress(1.0);
  u64 total = 0;
  for (const partial& each : partials)
    total = mod.reduce(total + each.sum);
  return static_cast<std::int64_t>(mod.mul(plan.split.n_mod, total));
}

}  // namespace ballsum
