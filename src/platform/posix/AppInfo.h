#pragma once

#include <string>

// Where the program lives: its folder and base name, read from /proc/self/exe;
// and the folder that holds its files.
class AppInfo {
  public:
    // Folder of the executable, without a trailing separator.
    static std::string executableFolder();
    // File name of the executable without its extension ("quillet").
    static std::string baseName();
    // executableFolder() + "/" + name.
    static std::string inProgramFolder(const std::string& name);
    // The folder of the program's files: the executable's folder when its user
    // may write there, otherwise userDataFolder(), created when missing. Falls
    // back to the executable's folder when there is no such folder to create.
    static std::string filesFolder();
    // $XDG_DATA_HOME/quillet, or ~/.local/share/quillet when XDG_DATA_HOME is
    // unset or not absolute; empty when there is no home either.
    static std::string userDataFolder();
};
