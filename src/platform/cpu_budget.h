// How many CPUs this process may use: the affinity mask (taskset, cpusets)
// narrowed by the cgroup CPU quota (containers, systemd slices).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {

// CPUs this process can keep busy, at least 1. Reads the affinity mask and
// the cgroup v2 cpu.max or v1 cfs quota of the process's own cgroup and its
// ancestors; a fractional quota counts as the next whole CPU.
int usable_cpu_count();

// The pieces of usable_cpu_count, on the texts of the files, for testing.

// The contents of a file, or nullopt when it cannot be read.
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;
// The tightest CPU quota, in CPUs, of the process's cgroup and its
// ancestors in the v2 hierarchy and the v1 cpu controller's, reading
// /proc/self/cgroup, /proc/self/mountinfo and the quota files through read.
std::optional<double> cgroup_cpu_quota(const ReadFile& read);

// cgroup v2 "cpu.max" ("max 100000" or "150000 100000"): CPUs, or nullopt
// when unlimited or unreadable.
std::optional<double> cgroup_v2_cpu_limit(std::string_view cpu_max);
// cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us: CPUs, or nullopt when
// the quota is -1 (unlimited) or either text is unreadable.
std::optional<double> cgroup_v1_cpu_limit(std::string_view quota_us, std::string_view period_us);

// Where the process's cgroup lies below a hierarchy's mount, from
// /proc/self/cgroup: the v2 entry ("0::/path") when `controller` is empty,
// else the v1 entry listing that controller ("4:cpu,cpuacct:/path").
std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup, std::string_view controller);

struct CgroupMount {
  std::string root;         // the part of the hierarchy the mount shows
  std::string mount_point;  // where it is mounted
};
// The cgroup2 mount (empty controller) or the v1 mount carrying the
// controller, from /proc/self/mountinfo.
std::optional<CgroupMount> cgroup_mount(std::string_view mountinfo, std::string_view controller);

// The directories from the process's cgroup up to the mount's top, deepest
// first: the quota of any of them binds.
std::vector<std::string> cgroup_dirs(const CgroupMount& mount, std::string_view path);

// affinity CPUs narrowed by a quota in CPUs, rounded up; at least 1.
int cpus_within(int affinity, std::optional<double> quota);

}  // namespace varnello::platform
