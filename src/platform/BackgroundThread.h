#pragma once

#include <string>

// The calling thread as one of the program's background workers.
class BackgroundThread {
  public:
    // Names the thread as tools list it (ps -L, top -H; at most 15 bytes are
    // kept) and lowers its priority by prioritySteps, so that the window's
    // thread goes first when the processors are busy.
    static void enter(const std::string& name, int prioritySteps);
};
