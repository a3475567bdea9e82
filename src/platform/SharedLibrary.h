#pragma once

#include <memory>
#include <string>

// A loaded shared library; unloaded when destroyed.
class SharedLibrary {
  public:
    virtual ~SharedLibrary() = default;
    // Address of an exported symbol, nullptr when there is none of that name.
    virtual void* symbol(const std::string& name) const = 0;
};

// Loads shared libraries by absolute path only: never through the library search
// path nor from the current folder.
class SharedLibraryLoader {
  public:
    virtual ~SharedLibraryLoader() = default;
    // nullptr on failure, with failure saying why (a relative path is refused).
    virtual std::unique_ptr<SharedLibrary> load(const std::string& absolutePath,
                                                std::string& failure) = 0;
    // Absolute path of one of the program's own libraries, by its file name.
    virtual std::string programLibrary(const std::string& fileName) const = 0;
};
