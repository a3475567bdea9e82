#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The program's command line: no argument, "--all-controls" or "wav2mp3" start
// the program; "--help" and "--version" are answered on standard output; any
// other command line is refused with the usage on standard error, so a typo
// never starts a recording over the last one.
class CommandLine {
  public:
    // The exit status when the program ends here, having printed its answer to
    // out or err; nothing when the arguments name a mode to run.
    static std::optional<int> answer(const std::vector<std::string>& arguments,
                                     std::FILE* out = stdout, std::FILE* err = stderr);
    static std::string usage();
    static std::string version();
};
