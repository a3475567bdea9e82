#pragma once

#include <string>

// Scheduling of the calling thread.
class CurrentThread {
  public:
    // Raises the thread's nice value by steps (at most to 19), so that the
    // process's other threads go first when the processors are busy. Only this
    // thread changes; a failure leaves it as it was.
    static void lowerPriority(int steps);
    // Names the thread as tools list it (ps -L, top -H, /proc); at most 15 bytes are kept.
    static void setName(const std::string& name);
};
