#pragma once

// A program under memory limits of every kind, from far too small to ample: it must never be
// ended by a signal (the kernel's out-of-memory killer, a failed mapping it did not expect),
// and as the limit grows its runs must go error ... error, answer ... answer, never back.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/run_program.hpp"

namespace testing_support {

// A memory cgroup of the test's own, below the one the test runs in (cgroup v1's memory
// hierarchy, or v2 where the test's group delegates the memory controller), removed when it
// goes.
class memory_cgroup {
 public:
  // A new group, or nothing with the reason in `why` (no cgroup file system the test may
  // write to, as in most containers and for a user without the right).
  static std::optional<memory_cgroup> make(std::string& why);
  ~memory_cgroup();
  memory_cgroup(memory_cgroup&& other) noexcept;
  memory_cgroup(const memory_cgroup&) = delete;
  memory_cgroup& operator=(const memory_cgroup&) = delete;
  memory_cgroup& operator=(memory_cgroup&&) = delete;

  void set_limit(std::uint64_t bytes) const;
  // What the group is charged for now (memory.current, v1 memory.usage_in_bytes); 0 where
  // that cannot be read.
  std::uint64_t usage() const;
  // The file a process joins the group through (see run_options::cgroup_procs).
  std::string procs() const { return directory_ + "/cgroup.procs"; }

 private:
  memory_cgroup(std::string directory, std::string limit_file)
      : directory_(std::move(directory)), limit_file_(std::move(limit_file)) {}
  std::string directory_;
  std::string limit_file_;
};

// Why the tests cannot watch a program keep its memory limits in this build, if they cannot:
// a sanitizer's own memory (shadow, quarantine) is not what a program budgets for, and an
// emulator neither passes resource limits on nor keeps its own memory out of a cgroup's.
inline std::optional<std::string> limits_not_observable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "the sanitizers' own memory is not the program's to budget for";
#else
  if (!emulator().empty()) return "under emulation: the emulator's memory counts too";
  return std::nullopt;
#endif
}

enum class limit_kind {
  address_space,  // RLIMIT_AS
  data,           // RLIMIT_DATA
  cgroup,         // a memory cgroup's limit
};

// Runs the program at `path` on `input` under each limit of `limits_kb`, in increasing order,
// of the kind given (a cgroup from `group`), and checks each run: no signal; either the
// answer `answer` (a line, without its line feed) with exit status 0 and nothing on standard
// error, or exit status 1 with nothing on standard output and one line on standard error that
// contains `refusal`; and no refusal once a smaller limit has answered. The first limit must
// be refused and the last answered, so that the ladder shows where the program starts to
// answer. Failures name the input's `name` and the limit.
void check_limit_ladder(const std::string& path, const std::string& name, const std::string& input,
                        const std::string& answer, const std::string& refusal, limit_kind kind,
                        const std::vector<long>& limits_kb, const memory_cgroup* group = nullptr);

// check_limit_ladder under a memory cgroup of the test's own; where none can be made, or the
// limits cannot be watched in this build, the test is skipped with the reason.
void check_cgroup_ladder(const std::string& path, const std::string& name, const std::string& input,
                         const std::string& answer, const std::string& refusal,
                         const std::vector<long>& limits_kb);

// In a fresh cgroup of the test's own for every run, the program on `input` decides the same
// way at any one limit, `repeats` runs of it, and the ways are monotonic in the limit: found
// where it starts to answer (the least limit between `low_kb` and `high_kb` that answers, by
// halving), then checked every `step_kb` within `span_kb` either side of it. Runs are checked
// as check_limit_ladder checks them. Skipped where no group can be made.
void check_fresh_cgroups_decide_alike(const std::string& path, const std::string& name,
                                      const std::string& input, const std::string& answer,
                                      const std::string& refusal, long low_kb, long high_kb,
                                      long span_kb, long step_kb, int repeats);

// In a fresh cgroup of the test's own under each limit of `limits_kb`, the program answers
// `input`, given as `in` (a file, say: its readahead is no table), with `answer` (a line,
// without its line feed), and is never ended by a signal. Skipped where no group can be made.
void check_answers_in_cgroups(const std::string& path, const std::string& name,
                              const std::string& input, const std::string& answer, stdin_kind in,
                              const std::vector<long>& limits_kb);

// Limits from `low_kb` to `high_kb`: growing by an eighth each step, and every `fine_kb`
// between `fine_from_kb` and `fine_to_kb`, where the answers begin.
std::vector<long> limit_steps(long low_kb, long high_kb, long fine_from_kb, long fine_to_kb,
                              long fine_kb);

}  // namespace testing_support
