#include "common/limits.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// The first line of a file, without its line feed; empty when it cannot be read.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::uint64_t> parse_number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  try {
    return std::stoull(text);
  } catch (const std::exception&) {  // out of range: no limit worth the name
    return {};
  }
}

// Where one hierarchy is mounted: the directory, and the group the mount shows there.
struct mount {
  std::string point;
  std::string root;
};

// The mounts of cgroup hierarchies: "" for v2, else each v1 controller's name.
std::map<std::string, mount> cgroup_mounts(const std::string& root) {
  std::map<std::string, mount> mounts;
  std::istringstream lines(read_file(root + "/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string device;
    mount m;
    fields >> id >> parent >> device >> m.root >> m.point;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    std::string source;
    std::string options;
    fields >> type >> source >> options;
    if (type == "cgroup2") {
      mounts.emplace("", m);
    } else if (type == "cgroup") {
      std::istringstream names(options);
      for (std::string name; std::getline(names, name, ',');)
        mounts.emplace(name, m);
    }
  }
  return mounts;
}

// The process's group in each hierarchy: "" for v2, else each v1 controller's name.
std::map<std::string, std::string> cgroup_paths(const std::string& root) {
  std::map<std::string, std::string> paths;
  std::istringstream lines(read_file(root + "/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      paths.emplace("", path);
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      paths.emplace(name, path);
  }
  return paths;
}

// The directories of the process's group for `controller` ("" for v2) and of each group
// above it, up to the hierarchy's root as mounted; none when the hierarchy is not mounted.
std::vector<std::string> group_directories(const std::string& root, const std::string& controller,
                                           const std::map<std::string, mount>& mounts,
                                           const std::map<std::string, std::string>& paths) {
  const auto m = mounts.find(controller);
  const auto p = paths.find(controller);
  if (m == mounts.end() || p == paths.end()) return {};
  // The path relative to what the mount shows; a group outside it (a container's view) is
  // taken to be the mount's own.
  std::string relative;
  const std::string& group = p->second;
  const std::string& shown = m->second.root;
  if (shown == "/") {
    relative = group;
  } else if (group.compare(0, shown.size(), shown) == 0 &&
             (group.size() == shown.size() || group[shown.size()] == '/')) {
    relative = group.substr(shown.size());
  }
  std::vector<std::string> directories;
  for (;;) {
    while (!relative.empty() && relative.back() == '/')
      relative.pop_back();
    directories.push_back(root + m->second.point + relative);
    if (relative.empty()) break;
    relative.erase(relative.rfind('/'));
  }
  return directories;
}

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<double> least(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// cpu.max: "<quota> <period>" or "max <period>".
std::optional<double> cpus_v2(const std::string& directory) {
  std::istringstream line(first_line(directory + "/cpu.max"));
  std::string quota;
  std::string period;
  line >> quota >> period;
  const auto q = parse_number(quota);
  const auto p = parse_number(period);
  if (!q || !p || *p == 0) return {};
  return static_cast<double>(*q) / static_cast<double>(*p);
}

// cpu.cfs_quota_us is -1 where the group sets no quota.
std::optional<double> cpus_v1(const std::string& directory) {
  const auto q = parse_number(first_line(directory + "/cpu.cfs_quota_us"));
  const auto p = parse_number(first_line(directory + "/cpu.cfs_period_us"));
  if (!q || !p || *p == 0) return {};
  return static_cast<double>(*q) / static_cast<double>(*p);
}

// A count of a memory.stat file ("name value" lines); 0 where it is missing.
std::uint64_t stat_value(const std::string& stat, std::string_view wanted) {
  std::istringstream lines(stat);
  std::string name;
  std::string value;
  while (lines >> name >> value) {
    if (name == wanted) return parse_number(value).value_or(0);
  }
  return 0;
}

// The kernel memory of the tasks in a v1 group and the groups below it that the kernel cannot
// reclaim while they run (task_status::kernel_bytes). Nothing where no task can be read;
// nothing either past `most` tasks, so that a group of very many costs no more than a bound
// (its kernel memory is then all taken as held).
std::optional<std::uint64_t> tasks_kernel_memory(const std::string& root,
                                                 const std::string& directory) {
  constexpr std::size_t most = 4096;
  std::uint64_t bytes = 0;
  std::size_t tasks = 0;
  std::vector<std::string> groups = {directory};
  while (!groups.empty()) {
    const std::string group = std::move(groups.back());
    groups.pop_back();
    std::istringstream pids(read_file(group + "/cgroup.procs"));
    for (std::string pid; pids >> pid;) {
      if (++tasks > most) return std::nullopt;
      bytes += read_task_status(root + "/proc/" + pid + "/status").kernel_bytes();
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(group, error)) {
      if (entry.is_directory(error)) groups.push_back(entry.path().string());
    }
  }
  return bytes;
}

// What a group with memory limit `limit` may still be charged for (see cgroup_limits): the
// limit less what it holds, `usage` less what the kernel can reclaim (`reclaimable`), rounded
// up to own.bytes and whole grains. The limit itself where the usage cannot be read.
std::uint64_t room(std::uint64_t limit, std::optional<std::uint64_t> usage,
                   std::uint64_t reclaimable, const own_holdings& own) {
  if (!usage) return limit;
  std::uint64_t held = *usage - std::min(*usage, reclaimable);
  if (own.grain > 0) {  // at least one grain, so that none at all is not a case apart
    const std::uint64_t beyond = std::max<std::uint64_t>(held - std::min(held, own.bytes), 1);
    held = own.bytes + (beyond + own.grain - 1) / own.grain * own.grain;
  }
  return limit - std::min(limit, held);
}

}  // namespace

task_status read_task_status(const std::string& path) {
  task_status status;
  const std::pair<std::string_view, std::uint64_t*> fields[] = {
      {"RssAnon:", &status.anonymous}, {"RssShmem:", &status.shared},
      {"VmPTE:", &status.page_tables}, {"VmExe:", &status.code},
      {"VmLib:", &status.code},        {"Threads:", &status.threads}};
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [name, value] : fields) {
      if (line.compare(0, name.size(), name) == 0) {
        *value += std::strtoull(line.c_str() + name.size(), nullptr, 10);
      }
    }
  }
  for (std::uint64_t* kb : {&status.anonymous, &status.shared, &status.page_tables, &status.code}) {
    *kb <<= 10;
  }
  return status;
}

cgroup_limits read_cgroup_limits(const std::string& root, const own_holdings& own) {
  const auto mounts = cgroup_mounts(root);
  const auto paths = cgroup_paths(root);
  cgroup_limits limits;
  for (const std::string& directory : group_directories(root, "", mounts, paths)) {
    if (const auto memory = parse_number(first_line(directory + "/memory.max"))) {
      const std::string stat = read_file(directory + "/memory.stat");
      const std::uint64_t reclaimable = stat_value(stat, "active_file") +
                                        stat_value(stat, "inactive_file") +
                                        stat_value(stat, "slab_reclaimable");
      limits.memory_room = least(
          limits.memory_room,
          room(*memory, parse_number(first_line(directory + "/memory.current")), reclaimable, own));
    }
    limits.cpus = least(limits.cpus, cpus_v2(directory));
  }
  for (const std::string& directory : group_directories(root, "memory", mounts, paths)) {
    // "No limit" reads as a number near 2^63, larger than any machine: no room to count.
    const auto memory = parse_number(first_line(directory + "/memory.limit_in_bytes"));
    if (!memory || *memory >= (std::uint64_t{1} << 62)) continue;
    const std::string stat = read_file(directory + "/memory.stat");
    std::uint64_t reclaimable =
        stat_value(stat, "total_active_file") + stat_value(stat, "total_inactive_file");
    if (const auto kernel = parse_number(first_line(directory + "/memory.kmem.usage_in_bytes"))) {
      if (const auto tasks = tasks_kernel_memory(root, directory)) {
        reclaimable += *kernel - std::min(*kernel, *tasks);
      }
    }
    limits.memory_room =
        least(limits.memory_room,
              room(*memory, parse_number(first_line(directory + "/memory.usage_in_bytes")),
                   reclaimable, own));
  }
  for (const std::string& directory : group_directories(root, "cpu", mounts, paths))
    limits.cpus = least(limits.cpus, cpus_v1(directory));
  return limits;
}

unsigned affinity_cpus() {
  // Masks for up to 4096 CPUs; a larger machine is counted through the first 4096.
  constexpr int most = 4096;
  cpu_set_t* set = CPU_ALLOC(most);
  if (set == nullptr) return 1;
  const std::size_t size = CPU_ALLOC_SIZE(most);
  CPU_ZERO_S(size, set);
  const int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 1;
  CPU_FREE(set);
  return static_cast<unsigned>(std::max(1, count));
}

unsigned usable_cpus() {
  unsigned cpus = affinity_cpus();
  if (const auto quota = read_cgroup_limits().cpus; quota && *quota > 0) {
    cpus = std::min(cpus, static_cast<unsigned>(std::max(1.0, std::ceil(*quota))));
  }
  return cpus;
}

unsigned online_cpus() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::optional<unsigned> running_tasks(const std::string& root) {
  std::istringstream lines(read_file(root + "/proc/stat"));
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view key = "procs_running ";
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string_view digits = std::string_view(line).substr(key.size());
    unsigned tasks = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), tasks);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return tasks;
  }
  return std::nullopt;
}

unsigned free_cpus(unsigned cpus, unsigned online, unsigned running) {
  const std::uint64_t others = running > 0 ? running - 1 : 0;
  const std::uint64_t taken = others * cpus / std::max(online, 1U);  // of this process's cpus
  return taken >= cpus ? 1U : static_cast<unsigned>(cpus - taken);
}

}  // namespace common
