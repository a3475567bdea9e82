#pragma once

#include <string>

// The name the program runs under, which starts every line it writes to a
// terminal and every raised error's source.
class ProgramName {
  public:
    // The executable's file name without its extension ("quillet").
    static std::string base();
};
