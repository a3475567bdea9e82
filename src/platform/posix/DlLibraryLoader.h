#pragma once

#include "platform/SharedLibrary.h"

// dlopen with RTLD_NOW | RTLD_LOCAL: every symbol is resolved at load, and none
// leaks into the program's namespace.
class DlLibraryLoader : public SharedLibraryLoader {
  public:
    std::unique_ptr<SharedLibrary> load(const std::string& absolutePath,
                                        std::string& failure) override;

    // Absolute path of one of the program's own libraries: beside the executable
    // (a build tree, an unpacked copy) when it is there, else in the library
    // folder of an installed copy, reached from the executable's folder; the
    // path beside the executable when it is in neither.
    std::string programLibrary(const std::string& fileName) const override;
};
