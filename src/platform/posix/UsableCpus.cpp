/*
 * Works out how many processors the process may use. The affinity mask gives the starting count,
 * with the hardware's count as fallback, and the CPU quotas of the process's cgroups can lower it.
 * The helpers all use 0 for "no limit", so a missing or unreadable file simply does not take part.
 */
#include "platform/UsableCpus.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int cpusFor(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    // Rounds up, so a fraction of a processor counts as a whole one: quota 150000 with period
    // 100000 gives 249999 / 100000 = 2.
    return static_cast<int>((quota + period - 1) / period);
}

// cgroup v2: "cpu.max" holds "max PERIOD" or "QUOTA PERIOD".
int quotaV2(const std::string& folder) {
    std::istringstream in(readFile(folder + "/cpu.max"));
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    try {
        return cpusFor(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;
    }
}

// cgroup v1: the quota (-1 for none) and the period in two files.
int quotaV1(const std::string& folder) {
    long long quota = 0, period = 0;
    // A failed read leaves 0 and an unlimited cgroup holds -1; cpusFor turns both into no limit.
    std::istringstream(readFile(folder + "/cpu.cfs_quota_us")) >> quota;
    std::istringstream(readFile(folder + "/cpu.cfs_period_us")) >> period;
    return cpusFor(quota, period);
}

// The tightest quota of the cgroup at path below mount and of every parent of it.
template <typename Quota>
int tightest(const std::string& mount, std::string path, Quota quotaOf) {
    int best = 0;
    while (true) {
        const int here = quotaOf(mount + path);
        // A parent's quota binds its children too, so each level counts: "/a/b" is followed by
        // "/a" and then "/", where the walk ends.
        if (here > 0 && (best == 0 || here < best)) best = here;
        if (path.empty() || path == "/") return best;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

bool listsCpuController(const std::string& controllers) {
    std::istringstream in(controllers);
    std::string name;
    // Whole names are compared: "cpu,cpuacct" matches, "cpuset" does not.
    while (std::getline(in, name, ','))
        if (name == "cpu") return true;
    return false;
}

int smallerLimit(int a, int b) {
    // 0 must be sorted out first, as std::min would take it for the tightest limit.
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

}  // namespace

int UsableCpus::count() {
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    // A mask wider than cpu_set_t fails; the processors the system has are then the bound.
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int allowed = quota(readFile("/proc/self/cgroup"), "/sys/fs/cgroup");
    if (allowed > 0 && allowed < cpus) cpus = allowed;
    return std::max(1, cpus);
}

int UsableCpus::quota(const std::string& procCgroup, const std::string& cgroupRoot) {
    int limit = 0;
    std::istringstream lines(procCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; the unified hierarchy is "0::PATH".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            limit = smallerLimit(limit, tightest(cgroupRoot, path, quotaV2));
        } else if (listsCpuController(controllers)) {
            limit = smallerLimit(limit, tightest(cgroupRoot + "/" + controllers, path, quotaV1));
            // A joint hierarchy such as "cpu,cpuacct" may also be found under plain "cpu"; a
            // folder that does not exist adds no limit.
            if (controllers != "cpu")
                limit = smallerLimit(limit, tightest(cgroupRoot + "/cpu", path, quotaV1));
        }
    }
    return limit;
}
