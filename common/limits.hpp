#pragma once

// What this process may use of the machine: memory and processors, as the container-aware
// runtimes count them. Not the machine's totals: a container's cgroup, the affinity mask and
// the resource limits the process was started with come first. (The memory the process may
// take for its tables is common/memory.hpp's budget, which starts from these.)

#include <cstdint>
#include <optional>
#include <string>

namespace common {

// What this process holds of what its memory cgroups are charged for, and how far their usage
// may run ahead of what they hold: the kernel charges a group in batches of 64 pages a CPU,
// kept on the CPU for the group's next pages (and given back before it would refuse one), so
// that a group's usage reads up to that many pages a CPU more than it holds.
struct own_holdings {
  std::uint64_t bytes = 0;  // anonymous and shared memory, page tables, kernel stacks
  std::uint64_t grain = 0;  // 0: take a group's usage as it reads
};

// What a task's status file (/proc/<pid>/status) says of the memory it holds and of its
// threads; zeros for what cannot be read.
struct task_status {
  std::uint64_t anonymous = 0;    // RssAnon, bytes
  std::uint64_t shared = 0;       // RssShmem, bytes
  std::uint64_t page_tables = 0;  // VmPTE, bytes
  std::uint64_t code = 0;         // VmExe and VmLib, bytes (the program's and its libraries')
  std::uint64_t threads = 0;      // Threads
  // The kernel memory held for the task that the kernel cannot reclaim while it runs: its
  // page tables and a kernel stack a thread (16 KiB on x86-64 and on AArch64).
  std::uint64_t kernel_bytes() const { return page_tables + threads * (std::uint64_t{16} << 10); }
};
task_status read_task_status(const std::string& path);

// The limits the process's cgroups set, found through /proc/self/cgroup and
// /proc/self/mountinfo, for cgroup v2 (memory.max, cpu.max) and v1 (memory.limit_in_bytes,
// cpu.cfs_quota_us and cpu.cfs_period_us); a group's limit holds for its descendants too, so
// the least along the path up to the hierarchy's root is taken. Nothing where no group sets one.
struct cgroup_limits {
  // Bytes the groups may still be charged for: the least, over the groups with a memory
  // limit, of the limit less what the group holds that the kernel cannot reclaim for new
  // pages: its usage (v2 memory.current, v1 memory.usage_in_bytes) less its file cache
  // (memory.stat's active_file and inactive_file, v1's total_ counts) and its reclaimable
  // kernel memory (v2 memory.stat's slab_reclaimable; v1 shows no split of its kernel memory,
  // memory.kmem.usage_in_bytes, so all of it but the page tables and stacks of the tasks in the
  // group and below, from /proc/<pid>/status). With own.grain, what a group holds is then
  // taken as own.bytes plus a whole number of grains, at least that: the same from run to
  // run while the group holds little but this process, whatever its batches hold.
  std::optional<std::uint64_t> memory_room;
  std::optional<double> cpus;  // the quota, in CPUs (1.5: 150 ms every 100 ms)
};

// @param root  the directory that stands for "/" (tests read fixture trees; "" is the system)
cgroup_limits read_cgroup_limits(const std::string& root = "", const own_holdings& own = {});

// The processors the process's affinity mask allows it to run on, at least 1.
unsigned affinity_cpus();

// The processors this process may keep busy: those its affinity mask allows, no more than the
// cgroup quota rounded up, and at least 1.
unsigned usable_cpus();

// The machine's processors online, at least 1.
unsigned online_cpus();

// The tasks the kernel counts as runnable on the whole machine now, this process's among them
// (/proc/stat's procs_running; `root` as for read_cgroup_limits); nothing where it cannot be
// read.
std::optional<unsigned> running_tasks(const std::string& root = "");

// Of `cpus` processors this process may use, those that the other runnable tasks leave free,
// taken as spread evenly over the machine's `online` processors: `running` of them, this
// process among them. At least 1.
unsigned free_cpus(unsigned cpus, unsigned online, unsigned running);

}  // namespace common
