/*
 * Finds the cgroup hierarchy that controls memory, makes short-lived groups in it, and runs a
 * program inside them to see whether it answers or refuses. The checks first ask whether limits
 * can be watched at all, then make a group, set its limit and pass its procs file to run_program,
 * whose child joins before it starts the program. A group must outlive the run that uses it, since
 * its destructor removes the directory. One ladder shares a single group between its runs, while
 * the other cgroup checks make a new group for each run.
 */
#include "common/testing/memory_limits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/testing/run_program.hpp"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Where the hierarchy that holds the memory controller is mounted, and whether it is v2.
struct hierarchy {
  std::string mount_point;
  bool v2 = false;
};

// A v1 hierarchy with the memory controller wins as soon as it is seen, and a v2 mount is kept
// only as the fallback. Where both are mounted, a controller bound to v1 is not available in v2,
// so returning the first v2 mount early would pick a hierarchy without memory limits.
std::optional<hierarchy> memory_hierarchy() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::optional<hierarchy> v2;
  for (std::string line; std::getline(mounts, line);) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::istringstream fields(line);
    std::string skip;
    std::string point;
    fields >> skip >> skip >> skip >> skip >> point;
    // The number of optional fields varies from mount to mount, so everything up to the lone dash
    // is skipped rather than counted.
    while (fields >> skip && skip != "-") {
    }
    std::string type;
    std::string source;
    std::string options;
    fields >> type >> source >> options;
    // Commas are put around the whole list so that only a complete option matches: "rw,memory"
    // becomes ",rw,memory,", which contains ",memory,", wherever in the list the word stands.
    if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) {
      return hierarchy{point, false};
    }
    if (type == "cgroup2" && !v2) v2 = hierarchy{point, true};
  }
  return v2;
}

// The test's own group in that hierarchy.
std::string own_group(bool v2) {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match =
        v2 ? controllers.empty() : ("," + controllers + ",").find(",memory,") != std::string::npos;
    // Only the first two colons separate fields, so a path that contains colons itself is kept
    // whole.
    if (match) return line.substr(second + 1);
  }
  // With no matching line, the new group goes directly below the mount point.
  return "/";
}

}  // namespace

// Sets `why` only on failure. The directory is made before the controller is checked, because the
// kernel fills in a group's control files when the group is created.
std::optional<memory_cgroup> memory_cgroup::make(std::string& why) {
  const auto found = memory_hierarchy();
  if (!found) {
    why = "no cgroup file system is mounted";
    return std::nullopt;
  }
  // The process id keeps concurrent test processes apart, and the counter keeps apart the groups
  // made within one process.
  static int made = 0;
  const std::string directory = found->mount_point + own_group(found->v2) + "/test-limits-" +
                                std::to_string(::getpid()) + "-" + std::to_string(made++);
  if (::mkdir(directory.c_str(), 0755) != 0) {
    why = "cannot make a cgroup in " + fs::path(directory).parent_path().string() + ": " +
          std::strerror(errno);
    return std::nullopt;
  }
  const std::string limit_file = directory + (found->v2 ? "/memory.max" : "/memory.limit_in_bytes");
  // A v2 group has memory.max only if its parent enables the memory controller for its children.
  // The directory is removed here because no memory_cgroup owns it yet.
  if (!fs::exists(limit_file)) {
    ::rmdir(directory.c_str());
    why = "the cgroup made has no memory controller (it is not delegated to the test's group)";
    return std::nullopt;
  }
  return memory_cgroup(directory, limit_file);
}

// Leaves the source with an empty directory_, which its destructor takes as nothing to remove;
// otherwise the moved-from object would delete the group still in use.
memory_cgroup::memory_cgroup(memory_cgroup&& other) noexcept
    : directory_(std::exchange(other.directory_, {})),
      limit_file_(std::exchange(other.limit_file_, {})) {}

memory_cgroup::~memory_cgroup() {
  if (directory_.empty()) return;
  // Empty once its processes have been reaped; the kernel may take a moment to agree.
  for (int attempt = 0; attempt < 100 && ::rmdir(directory_.c_str()) != 0 && errno == EBUSY;
       ++attempt) {
    ::usleep(10'000);
  }
}

void memory_cgroup::set_limit(std::uint64_t bytes) const {
  std::ofstream file(limit_file_);
  file << bytes << '\n';
  // The stream buffers the number, so a refusal by the kernel shows only once it is flushed.
  // Without this the check below would pass and the error would be lost in the destructor.
  file.flush();
  if (!file) throw std::runtime_error("cannot set " + limit_file_);
}

std::uint64_t memory_cgroup::usage() const {
  // The version is not stored; it is read back from the limit file's name, which make() chose.
  const bool v2 = limit_file_.size() >= 10 && limit_file_.ends_with("/memory.max");
  std::ifstream file(directory_ + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  std::uint64_t bytes = 0;
  file >> bytes;
  return bytes;
}

void check_limit_ladder(const std::string& path, const std::string& name, const std::string& input,
                        const std::string& answer, const std::string& refusal, limit_kind kind,
                        const std::vector<long>& limits_kb, const memory_cgroup* group) {
  // front() and back() below need at least one limit.
  ASSERT_FALSE(limits_kb.empty());
  // The smallest limit that answered, or 0 while none has, so the limits themselves must be above
  // 0.
  long answered_at = 0;
  bool first_refused = false;
  for (const long kb : limits_kb) {
    run_options options{.input = input};
    switch (kind) {
      case limit_kind::address_space:
        options.memory_limit_kb = kb;
        break;
      case limit_kind::data:
        options.data_limit_kb = kb;
        break;
      case limit_kind::cgroup:
        // This kind needs a non-null `group`. Limits are in KB and the group takes bytes, so 64
        // becomes 65536.
        group->set_limit(static_cast<std::uint64_t>(kb) << 10);
        options.cgroup_procs = group->procs();
        break;
    }
    const run_output run = run_program(path, options);
    const std::string where = name + " under " + std::to_string(kb) + " KB";
    // A run ended by a signal stops the whole ladder, as its exit status and output would say
    // nothing about the limit.
    ASSERT_EQ(run.signal, 0) << where << ": ended by a signal";
    if (run.exit_status == 0) {
      EXPECT_EQ(run.out, answer + "\n") << where;
      EXPECT_EQ(run.err, "") << where;
      if (answered_at == 0) answered_at = kb;
    } else {
      EXPECT_EQ(run.exit_status, 1) << where << ": " << run.err;
      EXPECT_EQ(run.out, "") << where;
      EXPECT_NE(run.err.find(refusal), std::string::npos) << where << ": " << run.err;
      // The first line feed must be the last character, which means exactly one line. Empty output
      // would pass here, since both sides wrap to the same value, but the search for a non-empty
      // `refusal` above catches it.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << where << ": " << run.err;
      EXPECT_EQ(answered_at, 0) << where << ": refused, though " << answered_at
                                << " KB answered: " << run.err;
      if (kb == limits_kb.front()) first_refused = true;
    }
  }
  EXPECT_TRUE(first_refused) << name << ": the smallest limit, " << limits_kb.front()
                             << " KB, answered";
  EXPECT_NE(answered_at, 0) << name << ": no limit answered, up to " << limits_kb.back() << " KB";
}

void check_cgroup_ladder(const std::string& path, const std::string& name, const std::string& input,
                         const std::string& answer, const std::string& refusal,
                         const std::vector<long>& limits_kb) {
  if (const auto why = limits_not_observable()) GTEST_SKIP() << *why;
  std::string why;
  const auto group = memory_cgroup::make(why);
  if (!group) GTEST_SKIP() << why;
  check_limit_ladder(path, name, input, answer, refusal, limit_kind::cgroup, limits_kb, &*group);
}

void check_fresh_cgroups_decide_alike(const std::string& path, const std::string& name,
                                      const std::string& input, const std::string& answer,
                                      const std::string& refusal, long low_kb, long high_kb,
                                      long span_kb, long step_kb, int repeats) {
  if (const auto why = limits_not_observable()) GTEST_SKIP() << *why;
  std::string why;
  // A trial group, removed again at once, so that the test is skipped here rather than failing
  // inside the lambda below.
  if (!memory_cgroup::make(why)) GTEST_SKIP() << why;
  // One run in a group of its own: whether it answered (and that it ended as it may).
  const auto answers = [&](long kb) {
    std::string unused;
    const auto group = memory_cgroup::make(unused);
    // The lambda returns a bool, so it cannot use the skip or fatal assertion macros, which return
    // without a value; it throws instead.
    if (!group) throw std::runtime_error("no cgroup: " + unused);
    group->set_limit(static_cast<std::uint64_t>(kb) << 10);
    const run_output run =
        run_program(path, run_options{.input = input, .cgroup_procs = group->procs()});
    const std::string where = name + " under " + std::to_string(kb) + " KB";
    EXPECT_EQ(run.signal, 0) << where << ": ended by a signal";
    if (run.exit_status == 0) {
      EXPECT_EQ(run.out, answer + "\n") << where;
      return true;
    }
    EXPECT_EQ(run.exit_status, 1) << where << ": " << run.err;
    EXPECT_NE(run.err.find(refusal), std::string::npos) << where << ": " << run.err;
    return false;
  };
  // The halving relies on both ends: the low limit must refuse and the high one must answer, or
  // there is no change between them to find.
  ASSERT_FALSE(answers(low_kb)) << name << ": answered at the least limit, " << low_kb << " KB";
  ASSERT_TRUE(answers(high_kb)) << name << ": refused at the largest limit, " << high_kb << " KB";
  long refused = low_kb;  // the least limit that answers lies in (refused, answered]
  long answered = high_kb;
  // For 1000 to 2000 KB with a step of 100, the middles 1500 (answers), 1250 (refuses), 1375
  // (answers) and 1312 (refuses) leave 1375, within one step of the least. step_kb must be
  // positive, or neither this loop nor the scan below would end.
  while (answered - refused > step_kb) {
    const long middle = refused + (answered - refused) / 2;
    (answers(middle) ? answered : refused) = middle;
  }
  bool answered_below = false;
  for (long kb = answered - span_kb; kb <= answered + span_kb; kb += step_kb) {
    const bool first = answers(kb);
    // Starts at 1 because the run above counts as the first of `repeats`.
    for (int r = 1; r < repeats; ++r)
      EXPECT_EQ(answers(kb), first)
          << name << " under " << kb << " KB, run " << r + 1 << " of " << repeats;
    EXPECT_TRUE(first || !answered_below)
        << name << ": refused under " << kb << " KB, though less answered";
    // Updated after the check, so each limit is compared only with smaller ones, and it stays true
    // once set.
    answered_below = answered_below || first;
  }
}

void check_answers_in_cgroups(const std::string& path, const std::string& name,
                              const std::string& input, const std::string& answer, stdin_kind in,
                              const std::vector<long>& limits_kb) {
  if (const auto why = limits_not_observable()) GTEST_SKIP() << *why;
  for (const long kb : limits_kb) {
    // The group lives for one pass of the loop, so nothing charged to it by one run counts against
    // the next limit.
    std::string why;
    const auto group = memory_cgroup::make(why);
    if (!group) GTEST_SKIP() << why;
    group->set_limit(static_cast<std::uint64_t>(kb) << 10);
    const run_output run =
        run_program(path, run_options{.input = input, .in = in, .cgroup_procs = group->procs()});
    const std::string where = name + " under " + std::to_string(kb) + " KB";
    EXPECT_EQ(run.signal, 0) << where << ": ended by a signal";
    EXPECT_EQ(run.exit_status, 0) << where << ": " << run.err;
    EXPECT_EQ(run.out, answer + "\n") << where;
  }
}

// For example, 64 to 120 with a fine range of 80 to 100 by 10 gives 64, 72, 80, 90, 100, 112, 120.
// Each loop stops short of its upper bound, so no bound appears twice while the arguments are in
// order. fine_kb must be positive.
std::vector<long> limit_steps(long low_kb, long high_kb, long fine_from_kb, long fine_to_kb,
                              long fine_kb) {
  std::vector<long> steps;
  // Below 8 KB an eighth rounds down to 0, so the step is at least 1 to keep the loop moving.
  for (long kb = low_kb; kb < fine_from_kb; kb += std::max(kb / 8, 1L))
    steps.push_back(kb);
  for (long kb = fine_from_kb; kb < fine_to_kb; kb += fine_kb)
    steps.push_back(kb);
  for (long kb = fine_to_kb; kb < high_kb; kb += std::max(kb / 8, 1L))
    steps.push_back(kb);
  steps.push_back(high_kb);
  return steps;
}

}  // namespace testing_support
