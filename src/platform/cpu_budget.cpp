/*
 * Works out how many CPUs this process may use, from its affinity mask and the CPU quotas of its
 * cgroups. usable_cpu_count joins the two: cgroup_cpu_quota finds the hierarchy's mount and the
 * process's path in /proc, cgroup_dirs turns them into directories, and the smallest quota found
 * there caps the affinity count. An empty optional means "no limit known" throughout, so a file
 * that is absent or unreadable never lowers the result. The parsers take text and touch no files,
 * and an empty controller name stands for cgroup v2.
 */
#include "platform/cpu_budget.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace varnello::platform {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The whole text has to be one number, apart from blanks around it: "100000\n" gives 100000, while
// "max", "12x" and an empty text give nothing.
std::optional<std::int64_t> to_int(std::string_view s) {
  s = trim(s);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns at least one part, and keeps empty ones: "a,,b" gives three, an empty text gives one
// empty part. The parts are views, valid only as long as the text behind `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// cgroup v1 writes a quota of -1 for "no limit", which the sign test covers; it also keeps a
// period of 0 out of the division. 50000 of 100000 is half a CPU.
std::optional<double> cpus_of(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// mountinfo writes space, tab, newline and backslash in paths as octal escapes.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands. "\040" becomes 0 * 64
    // + 4 * 8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const auto d = s.substr(i + 1, 3);
      if (std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Compares whole items, so "cpu" is not found in "cpuset,cpuacct".
bool lists(std::string_view comma_list, std::string_view name) {
  for (std::string_view item : split(comma_list, ',')) {
    if (item == name) return true;
  }
  return false;
}

// Small files of /proc and /sys, read with plain system calls: this runs
// before the first parallel region of every process.
std::optional<std::string> read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    // Files in /proc report a size of 0, so the only way to the end is to read until nothing
    // comes. Reading stops once the text passes 1 MiB.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;
  }
  ::close(fd);
  return text;
}

// Starts with CPU_SETSIZE and doubles up to 65536 CPUs, since EINVAL says that the mask is smaller
// than the kernel's. Any other error, or no memory, ends the search, and the count of online
// processors is used instead.
int affinity_count() {
  // Masks wider than the default cpu_set_t exist on large machines.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return std::max(n, 1);
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::optional<double> min_limit(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// The parameter hides the function of the same name above, so every file is read through the
// caller's reader. Both v1 and v2 are looked up, as a system may mount the two side by side.
std::optional<double> cgroup_cpu_quota(const ReadFile& read_small) {
  const auto cgroup = read_small("/proc/self/cgroup");
  const auto mountinfo = read_small("/proc/self/mountinfo");
  if (!cgroup || !mountinfo) return std::nullopt;
  std::optional<double> limit;
  if (auto mount = cgroup_mount(*mountinfo, ""); mount) {
    if (auto path = cgroup_path(*cgroup, "")) {
      // A group is also held by the quotas of the groups above it, so each level is asked and the
      // smallest limit wins. Levels without a cpu.max, such as the real root, are passed over.
      for (const std::string& dir : cgroup_dirs(*mount, *path)) {
        if (auto text = read_small(dir + "/cpu.max")) limit = min_limit(limit, cgroup_v2_cpu_limit(*text));
      }
    }
  }
  if (auto mount = cgroup_mount(*mountinfo, "cpu"); mount) {
    if (auto path = cgroup_path(*cgroup, "cpu")) {
      for (const std::string& dir : cgroup_dirs(*mount, *path)) {
        const auto quota = read_small(dir + "/cpu.cfs_quota_us");
        const auto period = read_small(dir + "/cpu.cfs_period_us");
        if (quota && period) limit = min_limit(limit, cgroup_v1_cpu_limit(*quota, *period));
      }
    }
  }
  return limit;
}

std::optional<double> cgroup_v2_cpu_limit(std::string_view cpu_max) {
  // "150000 100000" gives 1.5 CPUs; "max 100000" means no limit.
  const auto fields = split(trim(cpu_max), ' ');
  if (fields.empty() || fields[0] == "max") return std::nullopt;
  // The period is optional when written; the kernel always shows it.
  return cpus_of(to_int(fields[0]), fields.size() > 1 ? to_int(fields[1]) : std::optional<std::int64_t>(100000));
}

std::optional<double> cgroup_v1_cpu_limit(std::string_view quota_us, std::string_view period_us) {
  return cpus_of(to_int(quota_us), to_int(period_us));
}

std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup, std::string_view controller) {
  for (std::string_view line : split(proc_self_cgroup, '\n')) {
    // hierarchy-id:controller-list:path; the path may itself hold colons.
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The v2 line looks like "0::/a/b", with no controllers; a v1 line like "4:cpu,cpuacct:/a/b"
    // is matched by its list.
    const bool match = controller.empty() ? (id == "0" && controllers.empty()) : lists(controllers, controller);
    if (match && !path.empty()) return std::string(path);
  }
  return std::nullopt;
}

std::optional<CgroupMount> cgroup_mount(std::string_view mountinfo, std::string_view controller) {
  for (std::string_view line : split(mountinfo, '\n')) {
    // The number of optional fields before " - " varies, so the line is cut there and each half
    // counted from its own start. On the left, field 3 is the root within the hierarchy and field
    // 4 the mount point; on the right, field 0 is the file system type and field 2 the options
    // that name v1 controllers.
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto before = split(line.substr(0, dash), ' ');
    const auto after = split(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    const bool match = controller.empty() ? after[0] == "cgroup2"
                                          : after[0] == "cgroup" && lists(after[2], controller);
    if (match) return CgroupMount{unescape(before[3]), unescape(before[4])};
  }
  return std::nullopt;
}

std::vector<std::string> cgroup_dirs(const CgroupMount& mount, std::string_view path) {
  // The path is relative to the hierarchy's top; the mount shows only the
  // part below its root. A path outside the root (another namespace's view)
  // leaves the mount point itself.
  std::string_view rel;
  const bool climbs = path.find("/..") != std::string_view::npos;
  const std::string_view root = mount.root == "/" ? std::string_view() : std::string_view(mount.root);
  // The next character must be '/' or the end, so that root "/a" does not claim path "/ab". A root
  // of "/" was made empty above, or "/a" would fail this test at its 'a'.
  if (!climbs && path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/')) {
    rel = path.substr(root.size());
  }
  std::vector<std::string> dirs;
  std::string dir = mount.mount_point;
  while (!dir.empty() && dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string_view> parts;
  for (std::string_view part : split(rel, '/')) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  dirs.push_back(dir);
  for (std::string_view part : parts) {
    dir += '/';
    dir += part;
    dirs.push_back(dir);
  }
  // Deepest directory first, mount point last: root "/a", path "/a/b/c" and mount point "/m" give
  // "/m/b/c", "/m/b", "/m".
  std::reverse(dirs.begin(), dirs.end());
  return dirs;
}

// Rounds a fraction up, so that 1.5 CPUs allow 2 threads and 0.5 allows 1; the small subtraction
// keeps a rounding error just above 2 from giving 3. The result is at least 1, whatever comes in.
int cpus_within(int affinity, std::optional<double> quota) {
  int n = std::max(affinity, 1);
  if (quota && *quota > 0) n = std::min(n, static_cast<int>(std::ceil(*quota - 1e-9)));
  return std::max(n, 1);
}

int usable_cpu_count() { return cpus_within(affinity_count(), cgroup_cpu_quota(read_small)); }

}  // namespace varnello::platform
