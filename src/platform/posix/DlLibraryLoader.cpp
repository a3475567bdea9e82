#include "platform/posix/DlLibraryLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/posix/AppInfo.h"

// The installed library folder relative to the installed executable's folder,
// set by the build from its install directories.
#ifndef QUILLET_LIBRARY_FOLDER_FROM_BIN
#define QUILLET_LIBRARY_FOLDER_FROM_BIN "../lib/quillet"
#endif

namespace {

class DlLibrary : public SharedLibrary {
  public:
    explicit DlLibrary(void* handle) : m_handle(handle) {}
    ~DlLibrary() override { dlclose(m_handle); }
    DlLibrary(const DlLibrary&) = delete;
    DlLibrary& operator=(const DlLibrary&) = delete;

    void* symbol(const std::string& name) const override { return dlsym(m_handle, name.c_str()); }

  private:
    void* m_handle;
};

bool exists(const std::string& path) {
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::unique_ptr<SharedLibrary> DlLibraryLoader::load(const std::string& absolutePath,
                                                     std::string& failure) {
    // A name without a slash would make dlopen search the library path.
    if (absolutePath.empty() || absolutePath.front() != '/') {
        failure = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        failure = why ? why : absolutePath;
        return nullptr;
    }
    return std::make_unique<DlLibrary>(handle);
}

std::string DlLibraryLoader::programLibrary(const std::string& fileName) const {
    const std::string beside = AppInfo::inProgramFolder(fileName);
    if (exists(beside)) return beside;
    const std::string installed =
        AppInfo::executableFolder() + "/" + QUILLET_LIBRARY_FOLDER_FROM_BIN + "/" + fileName;
    char resolved[PATH_MAX];
    if (exists(installed) && realpath(installed.c_str(), resolved)) return resolved;
    return beside;
}
