#include "platform/posix/CurrentThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void CurrentThread::lowerPriority(int steps) {
    // On Linux the nice value belongs to each thread, addressed by its id.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, thread, std::min(19, now + steps));
}

void CurrentThread::setName(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}
