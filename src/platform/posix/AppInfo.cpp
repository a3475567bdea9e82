/*
 * Derives the program's folder, its base name and the folder for its files from /proc/self/exe,
 * the environment and the password database. Nothing is cached, so each call looks again.
 */
#include "platform/posix/AppInfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string executablePath() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

// An absolute path from the environment, or empty.
std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// HOME wins; the password entry is asked only when HOME is unset or not absolute. Empty when
// neither gives an absolute path.
std::string homeFolder() {
    std::string home = absoluteVariable("HOME");
    if (home.empty()) {
        if (const passwd* entry = getpwuid(getuid());
            entry && entry->pw_dir && entry->pw_dir[0] == '/')
            home = entry->pw_dir;
    }
    return home;
}

// Creates every missing folder of path, private to the user as XDG asks.
bool makeFolders(const std::string& path) {
    // For "/a/b/c" the rounds make "/a", "/a/b" and, once no slash is left, the whole path.
    // Starting at 1 skips the root slash, which would give an empty name.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so only this check proves
    // that path is a folder.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string AppInfo::executableFolder() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string AppInfo::baseName() {
    std::string name = executablePath();
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot is part of the name: ".tool" stays whole, "tool.bin" becomes "tool".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string AppInfo::inProgramFolder(const std::string& name) {
    const std::string folder = executableFolder();
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string AppInfo::filesFolder() {
    const std::string programFolder = executableFolder();
    // Creating files in a folder takes both write and search permission.
    if (access(programFolder.c_str(), W_OK | X_OK) == 0) return programFolder;
    const std::string userFolder = userDataFolder();
    if (userFolder.empty() || !makeFolders(userFolder)) return programFolder;
    return userFolder;
}

std::string AppInfo::userDataFolder() {
    std::string base = absoluteVariable("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = homeFolder();
        if (home.empty()) return {};
        base = (home == "/" ? std::string() : home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "/data//" has become "/data" by now and gives "/data/quillet"; a base of "/" gives
    // "/quillet" without a doubled slash.
    return (base == "/" ? std::string() : base) + "/quillet";
}
