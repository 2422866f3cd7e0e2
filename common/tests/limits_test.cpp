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

namespace {

namespace fs = std::filesystem;

// A tree of files standing for "/", as the cgroup readers see it: /proc/self/cgroup,
// /proc/self/mountinfo and the groups' files.
class fixture_tree {
 public:
  explicit fixture_tree(const std::map<std::string, std::string>& files) {
    char name[] = "/tmp/limits_test_XXXXXX";
    root_ = ::mkdtemp(name);
    for (const auto& [path, text] : files) {
      fs::create_directories(fs::path(root_ + path).parent_path());
      std::ofstream(root_ + path) << text;
    }
  }
  ~fixture_tree() { fs::remove_all(root_); }
  fixture_tree(const fixture_tree&) = delete;
  fixture_tree& operator=(const fixture_tree&) = delete;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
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

struct limits_case {
  const char* name;
  std::map<std::string, std::string> files;
  std::optional<std::uint64_t> memory;
  std::optional<double> cpus;
};

TEST(CgroupLimits, ReadFromFixtureTrees) {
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
      {"v1, unlimited memory reads as a number past any machine",
       {{"/proc/self/mountinfo", v1_mounts},
        {"/proc/self/cgroup", "4:memory:/\n2:cpu,cpuacct:/batch\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
       9223372036854771712U,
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
      {"files that say nothing useful",
       {{"/proc/self/mountinfo", v2_mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "lots\n"},
        {"/sys/fs/cgroup/job/cpu.max", "100000 0\n"}},
       std::nullopt,
       std::nullopt},
  };
  for (const limits_case& c : cases) {
    const fixture_tree tree(c.files);
    const common::cgroup_limits limits = common::read_cgroup_limits(tree.root());
    EXPECT_EQ(limits.memory, c.memory) << c.name;
    EXPECT_EQ(limits.cpus, c.cpus) << c.name;
  }
}

// The machine's own answers stay within what the machine has.
TEST(UsableResources, AreWithinTheMachine) {
  EXPECT_GE(common::usable_cpus(), 1U);
  EXPECT_LE(common::usable_cpus(), static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_CONF)));
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_LE(common::usable_memory(), physical);
  EXPECT_GT(common::usable_memory(), 0U);
}

}  // namespace
