#pragma once

#include <string>

// How many processors this process may keep busy at once.
class UsableCpus {
  public:
    // The processors of the process's affinity mask, fewer when its cgroup's CPU
    // quota allows less (rounded up); at least 1.
    static int count();
    // The processors a CPU quota allows (rounded up), the tightest of the cgroup
    // named in procCgroup (the text of /proc/self/cgroup) and its parents, with
    // the hierarchies mounted under cgroupRoot; 0 when none is set.
    static int quota(const std::string& procCgroup, const std::string& cgroupRoot);
};
