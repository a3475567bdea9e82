#pragma once

#include "platform/SharedLibrary.h"

// dlopen with RTLD_NOW | RTLD_LOCAL: every symbol is resolved at load, and none
// leaks into the program's namespace.
class DlLibraryLoader : public SharedLibraryLoader {
public:
    std::unique_ptr<SharedLibrary> load(const std::string& absolutePath, std::string& failure) override;
};
