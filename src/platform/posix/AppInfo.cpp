#include "platform/posix/AppInfo.h"

#include <unistd.h>

#include <climits>

namespace {

std::string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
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
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string AppInfo::inProgramFolder(const std::string& name) {
    const std::string folder = executableFolder();
    return folder == "/" ? "/" + name : folder + "/" + name;
}
