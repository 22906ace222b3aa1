// The CPU budget: cgroup files as the kernel writes them, the cgroup path
// and mount lookups, and the affinity mask of a child started under taskset.
#include <gtest/gtest.h>

#include <sched.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cpu_budget.h"
#include "platform/process.h"

namespace varnello::platform {
namespace {

TEST(CgroupQuota, CpuMaxOfVersion2) {
  struct Case {
    const char* text;
    std::optional<double> cpus;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2.0},
      {"150000 100000\n", 1.5},
      {"50000 100000", 0.5},
      {"300000\n", 3.0},  // period left at its default
      {"  400000 200000  \n", 2.0},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"12x 100000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Exact comparison of doubles works because each expected quotient, such as 1.5 or 0.5, has an
    // exact binary form. Keep to such values when adding cases.
    EXPECT_EQ(cgroup_v2_cpu_limit(c.text), c.cpus);
  }
}

// Version 1 keeps quota and period in separate files and writes -1 for no quota. An empty period
// here means no limit, whereas version 2 falls back to 100000 when the period is left out.
TEST(CgroupQuota, CfsQuotaOfVersion1) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<double> cpus;
  };
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"400000\n", "100000\n", 4.0},
      {"25000\n", "100000\n", 0.25},
      {"100000\n", "", std::nullopt},
      {"", "100000\n", std::nullopt},
      {"100000\n", "0\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + "/" + c.period);
    EXPECT_EQ(cgroup_v1_cpu_limit(c.quota, c.period), c.cpus);
  }
}

// A fraction rounds up, so 1.5 CPUs allow 2 threads and 0.25 still allows 1. The quota can only
// lower the first argument (8.0 leaves 4 at 4), and the result stays at least 1 even when that
// argument is 0.
TEST(CgroupQuota, QuotaNarrowsTheAffinityRoundingUp) {
  EXPECT_EQ(cpus_within(16, std::nullopt), 16);
  EXPECT_EQ(cpus_within(16, 2.0), 2);
  EXPECT_EQ(cpus_within(16, 1.5), 2);
  EXPECT_EQ(cpus_within(16, 0.25), 1);
  EXPECT_EQ(cpus_within(4, 8.0), 4);
  EXPECT_EQ(cpus_within(0, std::nullopt), 1);
}

// Each line reads hierarchy number, controller list, path. The version 2 entry is the one with
// number 0 and an empty list; the named systemd hierarchy carries no controller.
constexpr const char* HYBRID_CGROUP =
    "12:pids:/user.slice/user-1000.slice\n"
    "4:cpu,cpuacct:/docker/abc123\n"
    "1:name=systemd:/user.slice\n"
    "0::/user.slice/user-1000.slice/session-2.scope\n";

TEST(CgroupPath, PicksTheVersion2EntryOrTheControllersOwn) {
  // An empty controller name asks for the version 2 entry; any other name is looked up in the
  // comma-separated lists, so "cpu" and "cpuacct" lead to the same line.
  EXPECT_EQ(cgroup_path(HYBRID_CGROUP, ""), "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(cgroup_path(HYBRID_CGROUP, "cpu"), "/docker/abc123");
  EXPECT_EQ(cgroup_path(HYBRID_CGROUP, "cpuacct"), "/docker/abc123");
  // "cpu" must be a whole name in the list, not a prefix of "cpuset".
  EXPECT_EQ(cgroup_path("3:cpuset:/a\n", "cpu"), std::nullopt);
  EXPECT_EQ(cgroup_path("0::/\n", ""), "/");
  // Only the first two colons separate fields; later ones belong to the path.
  EXPECT_EQ(cgroup_path("0::/odd:name\n", ""), "/odd:name");
  // A file with version 1 lines alone has no version 2 entry, and the lookup must not fall back to
  // another line.
  EXPECT_EQ(cgroup_path("4:cpu:/x\n", ""), std::nullopt);
  EXPECT_EQ(cgroup_path("", ""), std::nullopt);
}

// The fourth field is the root of the mount within its hierarchy, the fifth the mount point.
// Optional fields such as shared:1 may be absent, so the type and options have to be found from
// the lone hyphen. For version 1 the controllers stand among the last options.
constexpr const char* MOUNTINFO =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
    "31 22 0:27 /docker/abc123 /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "32 22 0:28 / /sys/fs/cgroup/cpuset rw,nosuid - cgroup cgroup rw,cpuset\n"
    "33 22 0:29 / /mnt/with\\040space rw - cgroup2 none rw\n";

TEST(CgroupMount, FindsTheHierarchyAndItsRoot) {
  // Two lines are of type cgroup2, the other being /mnt/with space; the first one in the text is
  // expected.
  const auto v2 = cgroup_mount(MOUNTINFO, "");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup");
  EXPECT_EQ(v2->root, "/");
  const auto v1 = cgroup_mount(MOUNTINFO, "cpu");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/cpu,cpuacct");
  // This root shows that the mount exposes only part of the hierarchy, which cgroup_dirs needs to
  // know to map a process's path onto it.
  EXPECT_EQ(v1->root, "/docker/abc123");
  EXPECT_EQ(cgroup_mount(MOUNTINFO, "memory"), std::nullopt);
  // The kernel writes a space in a mount point as \040; it must be turned back, or files under
  // that path could not be opened.
  EXPECT_EQ(cgroup_mount("33 22 0:29 / /mnt/with\\040space rw - cgroup2 none rw\n", "")->mount_point,
            "/mnt/with space");
}

TEST(CgroupMount, DirectoriesFromTheProcessUpToTheMount) {
  using Dirs = std::vector<std::string>;
  // The order runs from the process's own cgroup up to the mount point, both included, because a
  // cap on any ancestor binds too.
  EXPECT_EQ(cgroup_dirs({"/", "/sys/fs/cgroup"}, "/a/b"), (Dirs{"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}));
  EXPECT_EQ(cgroup_dirs({"/", "/sys/fs/cgroup"}, "/"), (Dirs{"/sys/fs/cgroup"}));
  // A container's mount shows its own cgroup as the top.
  EXPECT_EQ(cgroup_dirs({"/docker/abc", "/sys/fs/cgroup/cpu"}, "/docker/abc"), (Dirs{"/sys/fs/cgroup/cpu"}));
  // The mount's root is taken off the front of the path: /docker/abc/x less /docker/abc leaves /x
  // below the mount point.
  EXPECT_EQ(cgroup_dirs({"/docker/abc", "/sys/fs/cgroup/cpu"}, "/docker/abc/x"),
            (Dirs{"/sys/fs/cgroup/cpu/x", "/sys/fs/cgroup/cpu"}));
  // Outside the mount's root, or climbing out of it: only the mount itself.
  EXPECT_EQ(cgroup_dirs({"/docker/abc", "/sys/fs/cgroup/cpu"}, "/docker/abcd"), (Dirs{"/sys/fs/cgroup/cpu"}));
  EXPECT_EQ(cgroup_dirs({"/", "/sys/fs/cgroup"}, "/../../etc"), (Dirs{"/sys/fs/cgroup"}));
}

// A machine made of file texts.
ReadFile files(std::map<std::string, std::string> texts) {
  // The map is moved into the returned function, which therefore stays valid after this call ends.
  // A path not listed yields nullopt, like a file that is not there.
  return [texts = std::move(texts)](const std::string& path) -> std::optional<std::string> {
    const auto it = texts.find(path);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CgroupQuota, TightestQuotaOnThePathOfEitherVersion) {
  const std::string v2_mount = "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // A slice capped at 4 CPUs holding a service capped at 1.5.
  EXPECT_EQ(cgroup_cpu_quota(files({{"/proc/self/cgroup", "0::/build.slice/job.service\n"},
                                     {"/proc/self/mountinfo", v2_mount},
                                     {"/sys/fs/cgroup/cpu.max", "max 100000\n"},
                                     {"/sys/fs/cgroup/build.slice/cpu.max", "400000 100000\n"},
                                     {"/sys/fs/cgroup/build.slice/job.service/cpu.max", "150000 100000\n"}})),
            1.5);
  // The parent's cap binds when it is the tighter one; a missing file is no cap.
  EXPECT_EQ(cgroup_cpu_quota(files({{"/proc/self/cgroup", "0::/build.slice/job.service\n"},
                                     {"/proc/self/mountinfo", v2_mount},
                                     {"/sys/fs/cgroup/build.slice/cpu.max", "200000 100000\n"},
                                     {"/sys/fs/cgroup/build.slice/job.service/cpu.max", "max 100000\n"}})),
            2.0);
  // The process sits in the top cgroup and no cpu.max text is given for it, so there is no quota
  // to report.
  EXPECT_EQ(cgroup_cpu_quota(files({{"/proc/self/cgroup", "0::/\n"}, {"/proc/self/mountinfo", v2_mount}})),
            std::nullopt);
  // A version 1 container: its own cgroup is the top of the mount.
  EXPECT_EQ(cgroup_cpu_quota(files({{"/proc/self/cgroup", HYBRID_CGROUP},
                                     {"/proc/self/mountinfo", MOUNTINFO},
                                     {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
                                     {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}})),
            3.0);
  // With -1 as the version 1 quota, neither hierarchy gives a cap: the version 2 mount is present
  // in these texts but has no cpu.max.
  EXPECT_EQ(cgroup_cpu_quota(files({{"/proc/self/cgroup", HYBRID_CGROUP},
                                     {"/proc/self/mountinfo", MOUNTINFO},
                                     {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                                     {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}})),
            std::nullopt);
  // Without /proc, nothing is known.
  EXPECT_EQ(cgroup_cpu_quota(files({})), std::nullopt);
}

// Returns 0 when the call fails, which the tests that need two or three CPUs take as too few, and
// skip.
int own_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// usable and worker counts a child prints when started with these arguments.
std::string probe(const std::vector<std::string>& args) {
  // The first element is the program and the rest its arguments, so args must not be empty.
  const ProcessResult r = run_process(args.front(), {args.begin() + 1, args.end()}, Output::Capture);
  // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void.
  // After a failure the output is still returned and compared.
  EXPECT_FALSE(r.not_found) << args.front();
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(UsableCpus, FollowTheAffinityOfAChildUnderTaskset) {
  // With three CPUs or more, masks of one and two are both narrower than the test's own, so an
  // ignored mask would show.
  if (own_affinity() < 3) GTEST_SKIP() << "needs three CPUs to narrow";
  const std::string exe = CPU_COUNT_PROBE;
  // Removing OMP_NUM_THREADS keeps a value from the tester's environment out of the second number.
  // The mask set by taskset survives the exec into the probe.
  EXPECT_EQ(probe({"env", "-u", "OMP_NUM_THREADS", "taskset", "-c", "0", exe}), "1 1\n");
  EXPECT_EQ(probe({"env", "-u", "OMP_NUM_THREADS", "taskset", "-c", "0,1", exe}), "2 2\n");
  // OMP_NUM_THREADS lowers the engine's threads but never raises them.
  EXPECT_EQ(probe({"env", "OMP_NUM_THREADS=1", "taskset", "-c", "0,1", exe}), "2 1\n");
  EXPECT_EQ(probe({"env", "OMP_NUM_THREADS=64", "taskset", "-c", "0,1", exe}), "2 2\n");
  // A value that is not a number is ignored, leaving the count the mask gives.
  EXPECT_EQ(probe({"env", "OMP_NUM_THREADS=junk", "taskset", "-c", "0,1", exe}), "2 2\n");
}

TEST(UsableCpus, ALoopRunsWhenNoThreadCanStart) {
#ifdef VARNELLO_SANITIZED
  GTEST_SKIP() << "the address-space limit does not work under AddressSanitizer";
#endif
  if (own_affinity() < 2) GTEST_SKIP() << "one CPU: no thread would be started";
  // 1000 is the number of items in the probe's loop. A smaller number would mean that work meant
  // for a thread that failed to start was lost; a crash shows up as a nonzero status in probe().
  EXPECT_EQ(probe({"env", "-u", "OMP_NUM_THREADS", CPU_COUNT_PROBE, "no-stacks"}), "1000\n");
}

TEST(UsableCpus, NeverMoreThanTheAffinityMask) {
  const int n = usable_cpu_count();
  EXPECT_GE(n, 1);
  // A cgroup quota may push the count below the mask, so only the bounds are checked, not
  // equality.
  EXPECT_LE(n, own_affinity());
}

}  // namespace
}  // namespace varnello::platform
