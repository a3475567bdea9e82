#include "platform/posix/DlLibraryLoader.h"

#include <dlfcn.h>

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

}  // namespace

std::unique_ptr<SharedLibrary> DlLibraryLoader::load(const std::string& absolutePath, std::string& failure) {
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
