/*
 * Checks the processor count against the kernel's real affinity mask, and the cgroup quota against
 * files made up for each case. The count is taken in a forked child, so that a narrowed mask does
 * not stay with the test process. The quota needs no real cgroup: the files are written below a
 * temporary root, which quota() gets together with the text of a process's cgroup list.
 */
#include "platform/UsableCpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// UsableCpus::count() in a child process whose affinity is the first `cpus`
// processors of ours; -1 when the child could not be set up.
int countInChildOn(int cpus) {
    cpu_set_t ours;
    CPU_ZERO(&ours);
    if (sched_getaffinity(0, sizeof ours, &ours) != 0) return -1;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    // Processor numbers need not start at 0 or be adjacent: with 2, 5 and 7 in our mask and cpus
    // at 2, this chooses 2 and 5.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
        if (CPU_ISSET(cpu, &ours)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    const pid_t child = fork();
    // The child leaves by _exit, which runs none of the exit handlers it shares with the parent.
    // Its count travels as the exit status, which holds 0 to 255, and 255 is kept to mean that the
    // mask could not be set.
    if (child == 0) {
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(255);
        _exit(UsableCpus::count());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(UsableCpus, CountsTheProcessorsOfTheAffinityMask) {
    cpu_set_t ours;
    CPU_ZERO(&ours);
    ASSERT_EQ(sched_getaffinity(0, sizeof ours, &ours), 0);
    if (CPU_COUNT(&ours) < 3) GTEST_SKIP() << "needs three processors to restrict to fewer";
    // No cgroup here allows fewer than one processor, so the mask decides.
    for (const int cpus : {1, 2}) EXPECT_EQ(countInChildOn(cpus), cpus) << cpus;
    EXPECT_LE(UsableCpus::count(), CPU_COUNT(&ours));
}

TEST(UsableCpus, QuotaIsTheTightestOfTheCgroupAndItsParentsRoundedUp) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // below the root
        std::string procCgroup;
        // Quota over period, rounded up, or 0 for no limit: 150000 / 100000 is 1.5 and gives 2.
        int expected;
    };
    const std::vector<Case> cases = {
        {"v2 without a limit", {{"a/cpu.max", "max 100000\n"}}, "0::/a\n", 0},
        {"v2 one and a half", {{"a/cpu.max", "150000 100000\n"}}, "0::/a\n", 2},
        {"v2 a parent's limit is tighter",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}},
         "0::/a/b\n",
         1},
        {"v2 the root's file", {{"cpu.max", "200000 100000\n"}}, "0::/\n", 2},
        {"v2 no cgroup folder", {}, "0::/gone\n", 0},
        {"v2 unreadable text", {{"a/cpu.max", "lots\n"}}, "0::/a\n", 0},
        {"v1 cpu,cpuacct",
         {{"cpu,cpuacct/j/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/j\n3:cpu,cpuacct:/j\n0::/\n",
         3},
        {"v1 without a limit",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/\n1:cpu:/\n0::/\n",
         0},
        {"only other controllers", {{"memory/cpu.cfs_quota_us", "100000\n"}}, "4:memory:/\n", 0},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps the limits of one out of the next.
        TempDir root;
        for (const auto& [name, text] : c.files) write(root.file(name), text);
        EXPECT_EQ(UsableCpus::quota(c.procCgroup, root.path()), c.expected) << c.what;
    }
}
