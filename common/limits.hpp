#pragma once

// What this process may use of the machine: memory and processors, as the container-aware
// runtimes count them. Not the machine's totals: a container's cgroup, the affinity mask and
// the resource limits the process was started with come first. (The memory the process may
// take for its tables is common/memory.hpp's budget, which starts from these.)

#include <cstdint>
#include <optional>
#include <string>

namespace common {

// The limits the process's cgroups set, found through /proc/self/cgroup and
// /proc/self/mountinfo, for cgroup v2 (memory.max, cpu.max) and v1 (memory.limit_in_bytes,
// cpu.cfs_quota_us and cpu.cfs_period_us); a group's limit holds for its descendants too, so
// the least along the path up to the hierarchy's root is taken. Nothing where no group sets one.
struct cgroup_limits {
  std::optional<std::uint64_t> memory;  // bytes
  // Bytes the groups may still be charged for: the least, over the groups with a memory
  // limit, of the limit less what the group holds that cannot be reclaimed: its usage
  // (v2 memory.current, v1 memory.usage_in_bytes) less its file cache (memory.stat's
  // active_file and inactive_file, v1's total_ counts), which the kernel drops to make room.
  std::optional<std::uint64_t> memory_room;
  std::optional<double> cpus;  // the quota, in CPUs (1.5: 150 ms every 100 ms)
};

// @param root  the directory that stands for "/" (tests read fixture trees; "" is the system)
cgroup_limits read_cgroup_limits(const std::string& root = "");

// The processors this process may keep busy: those its affinity mask allows, no more than the
// cgroup quota rounded up, and at least 1.
unsigned usable_cpus();

}  // namespace common
