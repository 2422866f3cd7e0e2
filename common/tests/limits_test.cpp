/*
 * Checks the readers of common/limits.hpp against tables of expected values: the limits and room a
 * process's cgroups leave it, the count of running tasks, and the processors free once other tasks
 * have theirs. The readers take a root folder in place of "/", so the first two tests write small
 * trees of kernel-style text files to a scratch folder and pass its path; the results then depend
 * on the row and not on the machine. One call without a root, at the end of the running-task test,
 * is the exception. The arithmetic of free_cpus needs no files. Checks are EXPECTs, so a failing
 * row is reported and the rows after it still run.
 */
#include "common/limits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A tree of files standing for "/", as the cgroup readers see it: /proc/self/cgroup,
// /proc/self/mountinfo and the groups' files.
class fixture_tree {
 public:
  // Each key is the absolute path a reader would open on a real system, and is joined to the
  // scratch folder by plain concatenation, so it has to start with a slash. A file left out of the
  // map is simply absent for the readers, which is how the rows state that case; an empty map
  // writes nothing.
  explicit fixture_tree(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
      // An ofstream creates a file but not the folders above it, so these come first. Folders that
      // already exist are no error, which lets several files of a row share one.
      fs::create_directories(fs::path(root() + path).parent_path());
      // The stream is a temporary: it is flushed and closed at the end of this statement, so the
      // text is on disk before a reader opens the file.
      std::ofstream(root() + path) << text;
    }
  }
  const std::string& root() const { return folder_.path(); }

 private:
  // Its initialiser runs before the constructor's body, which already needs root().
  testing_support::scratch_folder folder_{"limits_test"};
};

// A machine with cgroup v2 alone, mounted at /sys/fs/cgroup.
const char* const v2_mounts =
    "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
    "26 1 0:5 / /proc rw - proc proc rw\n";

// cgroup v1 hierarchies for memory and for cpu with cpuacct, the way this machine's kind has
// them, and a v2 hierarchy beside them with no controller.
const char* const v1_mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// The rows fill this by position, so the order of the fields is part of every row. The last two
// have defaults, and a row that tests only limits stops after cpus; a new field belongs at the
// end, with a default, if the existing rows are to keep their meaning.
struct limits_case {
  const char* name;
  std::map<std::string, std::string> files;
  // Empty where no limit is expected: no file, "max", text that is no number, or the huge value v1
  // shows for unlimited. With 4294967296 on the group and 1073741824 on the one above, the
  // expected value is 1073741824.
  std::optional<std::uint64_t> memory;  // the least limit
  // Quota over period, so "150000 100000" is 1.5. Empty for a quota of "max" or -1, and for a
  // period of 0, which cannot be divided by.
  std::optional<double> cpus;
  // What the groups may still be charged for; where the case gives none, the limit itself
  // (no group says what it holds).
  std::optional<std::uint64_t> memory_room = std::nullopt;
  // What the process itself holds, and the step to which the rest of the group's usage is rounded
  // up, with one step as the least. For 300000 bytes and a grain of 1048576, a usage of 5000000
  // leaves 4700000 beyond the process, about 4.5 grains, so 5 are counted: 5542880 held, and
  // 14457120 left of 20000000.
  common::own_holdings own = {};
};

// Room is the limit less what is held, and held leaves out file cache and reclaimable kernel
// memory. In the v2 row on reclaimable memory, 33554432 less 1048576 of cache and 30408704 of slab
// leaves 2097152 held, so the room is 60817408. The v1 row on kernel memory gets its exceptions
// from the tasks of the group and of the group inside it: 64 + 40 KB of page tables, and 3 + 1
// threads at 16 KB of stack each.
TEST(CgroupLimits, ReadFromFixtureTrees) {
  // The fourth field of a mountinfo line is the part of the hierarchy that the mount shows, and it
  // has to be taken off the group's path before that is joined to the mount point. Root /docker
  // and group /docker/xyz lead to /sys/fs/cgroup/memory/xyz; where the root is /docker/abc
  // instead, the group has no path below the mount, and the limit expected is the one at the mount
  // point itself.
  const std::vector<limits_case> cases = {
      {"nothing there", {}, std::nullopt, std::nullopt},
      {"v2, no limits",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt,
       std::nullopt},
      {"v2, the process's own group",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/user.slice/job/cpu.max", "150000 100000\n"}},
       536870912,
       1.5},
      {"v2, a group above is tighter",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "4294967296\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "50000 100000\n"},
        {"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       1073741824,
       0.5},
      {"v2 in a container: the group is the mount's root",
       {{"/proc/self/mountinfo",
         "612 600 0:30 /../.. /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n"},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       268435456,
       2.0},
      {"v1, this machine's kind: memory group set, no quota",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/process_api/a9cc\n2:cpu,cpuacct:/\n0::/\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/process_api/a9cc/memory.limit_in_bytes", "2147483648\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2147483648,
       std::nullopt},
      {"v1, unlimited memory reads as a number past any machine: no limit",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/\n2:cpu,cpuacct:/batch\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
       std::nullopt,
       2.5},
      {"v1 in a container: the group lies outside what the mount shows",
       {{"/proc/self/mountinfo",
         "700 690 0:32 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/docker/xyz\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "104857600\n"}},
       104857600,
       std::nullopt},
      {"v1 with the mount's root a prefix of the group",
       {{"/proc/self/mountinfo",
         "700 690 0:32 /docker /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/docker/xyz\n"},
        {"/sys/fs/cgroup/memory/xyz/memory.limit_in_bytes", "52428800\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "104857600\n"}},
       52428800,
       std::nullopt},
      {"v2: what the group holds counts, but for its file cache",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/job/memory.current", "104857600\n"},
        {"/sys/fs/cgroup/job/memory.stat",
         "anon 52428800\nfile 52428800\nfile_mapped 1048576\nactive_file 31457280\n"
         "inactive_file 20971520\nshmem 0\n"}},
       536870912,
       std::nullopt,
       536870912 - (104857600 - 52428800)},
      {"v2: a group above holds more of its limit",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "943718400\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "4294967296\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.current", "104857600\n"}},
       1073741824,
       std::nullopt,
       1073741824 - 943718400},
      {"v1: the subtree's file cache (total_), not the group's own alone",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/job\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2147483648\n"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1073741824\n"},
        {"/sys/fs/cgroup/memory/job/memory.stat",
         "cache 4096\nrss 4096\nmapped_file 4096\nactive_file 4096\ninactive_file 0\n"
         "total_rss 536870912\ntotal_mapped_file 2097152\ntotal_active_file 268435456\n"
         "total_inactive_file 268435456\n"}},
       2147483648,
       std::nullopt,
       2147483648 - 536870912},
      {"v1: a group over its limit has no room",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/job\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1048576\n"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "2097152\n"}},
       1048576,
       std::nullopt,
       0},
      {"v2: reclaimable kernel memory (names, inodes) does not count as held",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "62914560\n"},
        {"/sys/fs/cgroup/job/memory.current", "33554432\n"},
        {"/sys/fs/cgroup/job/memory.stat",
         "anon 1048576\nfile 1048576\nkernel 31457280\nslab_reclaimable 30408704\n"
         "slab_unreclaimable 524288\nactive_file 524288\ninactive_file 524288\n"}},
       62914560,
       std::nullopt,
       62914560 - (33554432 - 1048576 - 30408704)},
      {"v1: the kernel's memory but the tasks' page tables and stacks is reclaimable",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/job\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "62914560\n"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "33554432\n"},
        {"/sys/fs/cgroup/memory/job/memory.kmem.usage_in_bytes", "31457280\n"},
        {"/sys/fs/cgroup/memory/job/memory.stat", "total_active_file 0\ntotal_inactive_file 0\n"},
        {"/sys/fs/cgroup/memory/job/cgroup.procs", "41\n"},
        {"/sys/fs/cgroup/memory/job/inner/cgroup.procs", "42\n"},
        {"/proc/41/status", "Name:\tballsum\nVmPTE:\t      64 kB\nThreads:\t3\n"},
        {"/proc/42/status", "Name:\tsh\nVmPTE:\t      40 kB\nThreads:\t1\n"}},
       62914560,
       std::nullopt,
       // Held: the usage less the kernel's memory but 104 KB of page tables and 4 stacks.
       62914560 - (33554432 - (31457280 - (104 << 10) - 4 * (16 << 10)))},
      {"a fresh group: what it holds beyond the process rounded up to a grain",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "20000000\n"},
        {"/sys/fs/cgroup/job/memory.current", "700000\n"}},
       20000000,
       std::nullopt,
       20000000 - (300000 + 1048576),
       {.bytes = 300000, .grain = 1048576}},
      {"the same group with its batches holding more: the same room",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "20000000\n"},
        {"/sys/fs/cgroup/job/memory.current", "1300000\n"}},
       20000000,
       std::nullopt,
       20000000 - (300000 + 1048576),
       {.bytes = 300000, .grain = 1048576}},
      {"the same group holding no more than the process: still a grain kept",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "20000000\n"},
        {"/sys/fs/cgroup/job/memory.current", "300000\n"}},
       20000000,
       std::nullopt,
       20000000 - (300000 + 1048576),
       {.bytes = 300000, .grain = 1048576}},
      {"a group holding more than a grain past the process: whole grains, at least that",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "20000000\n"},
        {"/sys/fs/cgroup/job/memory.current", "5000000\n"}},
       20000000,
       std::nullopt,
       20000000 - (300000 + 5 * 1048576),
       {.bytes = 300000, .grain = 1048576}},
      {"files that say nothing useful",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "lots\n"},
        {"/sys/fs/cgroup/job/cpu.max", "100000 0\n"}},
       std::nullopt,
       std::nullopt},
  };
  for (const limits_case& c : cases) {
    // A new tree for each row, alive until its checks are done, since the reader opens the files
    // through its root.
    const fixture_tree tree(c.files);
    const common::cgroup_limits limits = common::read_cgroup_limits(tree.root(), c.own);
    // The condition asks whether the row gives a room, not whether that room is nonzero, so the
    // expected 0 of the group over its limit is compared as 0. Where neither room nor limit is
    // given, both sides must be empty.
    EXPECT_EQ(limits.memory_room, c.memory_room ? c.memory_room : c.memory) << c.name;
    // Exact comparison of doubles works here because the expected values, 0.5, 1.5, 2.0 and 2.5,
    // have exact binary forms.
    EXPECT_EQ(limits.cpus, c.cpus) << c.name;
  }
}

TEST(RunningTasks, ReadFromProcStat) {
  // Ends in a newline, so that a row can append its own line. It has no procs_running line, but
  // does have "processes 2915", which must not be taken for one.
  const char* const stat_head =
      "cpu  4705 356 584 3699176 23060 0 277 0 0 0\n"
      "cpu0 1393 280 255 3406 1079 0 220 0 0 0\n"
      "intr 114930548 113199788 3 0 5 263 0 4 [...]\n"
      "ctxt 1990473\nbtime 1062191376\nprocesses 2915\n";
  const struct {
    const char* name;
    std::string stat;
    // Empty means the count is unknown, which is kept apart from a count of 0. A line is taken
    // whole or not at all: "3 4" must not be read as 3.
    std::optional<unsigned> running;
  } cases[] = {
      {"the kernel's lines", std::string(stat_head) + "procs_running 16\nprocs_blocked 0\n", 16},
      {"no such line", stat_head, std::nullopt},
      {"a count that is not a number", std::string(stat_head) + "procs_running many\n",
       std::nullopt},
      {"a count with more after it", std::string(stat_head) + "procs_running 3 4\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const fixture_tree tree({{"/proc/stat", c.stat}});
    EXPECT_EQ(common::running_tasks(tree.root()), c.running) << c.name;
  }
  const fixture_tree empty({});
  EXPECT_EQ(common::running_tasks(empty.root()), std::nullopt) << "no /proc/stat";
  // Without an argument the call is not pointed at a fixture. Where no count can be had,
  // value_or(1) lets the check pass; where there is one, it must be at least 1.
  EXPECT_GE(common::running_tasks().value_or(1), 1U) << "this process itself runs";
}

// The expected values follow one rule: the other tasks (running less this process, and not below
// 0) are spread evenly over the online processors, this process's share of them is rounded down
// and taken from its cpus, and at least 1 remains. For 4 of 16 with 9 running, 8 * 4 / 16 = 2 are
// taken and 2 stay; with 4 running, 3 * 4 / 16 is below 1, so all 4 stay.
TEST(FreeCpus, WhatOtherRunnableTasksLeave) {
  const struct {
    // The processors this process may use, those of the whole machine, the runnable tasks with
    // this process among them, and the expected result. The numbers are unsigned, so a running
    // count of 0 is the row that would show a wrapped subtraction of 1.
    unsigned cpus, online, running, free;
  } cases[] = {
      {15, 15, 1, 15},  // a quiet machine: this process alone
      {15, 15, 0, 15},  // (a count read between two of its own)
      {15, 15, 4, 12},  // three others
      {15, 15, 16, 1},  // a busy loop on every processor: one thread, never none
      {15, 15, 90, 1},  // far more tasks than processors
      {4, 16, 9, 2},    // 8 others on 16 processors: half of this process's 4 taken
      {4, 16, 4, 4},    // 3 others on 16: less than one of its own taken
      {1, 64, 200, 1},  // one processor is always left
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::free_cpus(c.cpus, c.online, c.running), c.free)
        << c.cpus << " of " << c.online << " processors, " << c.running << " running";
  }
}

}  // namespace
