#pragma once

#include <string>

// Where the program lives: its folder and base name, read from /proc/self/exe.
class AppInfo {
public:
    // Folder of the executable, without a trailing separator.
    static std::string executableFolder();
    // File name of the executable without its extension ("quillet").
    static std::string baseName();
    // executableFolder() + "/" + name.
    static std::string inProgramFolder(const std::string& name);
};
