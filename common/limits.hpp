#pragma once

// What this process may use of the machine: memory and processors, as the container-aware
// runtimes count them. Not the machine's totals: a container's cgroup, the affinity mask and
// the resource limits the process was started with come first.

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
  std::optional<double> cpus;           // the quota, in CPUs (1.5: 150 ms every 100 ms)
};

// @param root  the directory that stands for "/" (tests read fixture trees; "" is the system)
cgroup_limits read_cgroup_limits(const std::string& root = "");

// The bytes this process may use: the least of the machine's physical memory, the cgroup
// limit, and RLIMIT_AS and RLIMIT_DATA. UINT64_MAX when nothing says.
std::uint64_t usable_memory();

// The processors this process may keep busy: those its affinity mask allows, no more than the
// cgroup quota rounded up, and at least 1.
unsigned usable_cpus();

}  // namespace common
