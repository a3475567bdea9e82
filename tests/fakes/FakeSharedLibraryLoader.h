/*
 * Looks up a path in libraries and wraps the symbol map found there as a loaded library; a test
 * fills libraries before the code under test calls load.
 */
#pragma once

#include <map>
#include <string>

#include "platform/SharedLibrary.h"

// Serves libraries made of the given symbols instead of loading files. A path
// with no entry fails to load, with failure naming it.
class FakeSharedLibraryLoader : public SharedLibraryLoader {
  public:
    using Symbols = std::map<std::string, void*>;

    std::unique_ptr<SharedLibrary> load(const std::string& absolutePath,
                                        std::string& failure) override {
        // Counted before the lookup, so failed loads are included.
        ++loads;
        const auto it = libraries.find(absolutePath);
        if (it == libraries.end()) {
            failure = absolutePath + ": cannot open shared object file";
            return nullptr;
        }
        // The library gets its own copy of the map, so later changes to libraries do not reach one
        // already loaded.
        return std::make_unique<Library>(it->second);
    }

    std::string programLibrary(const std::string& fileName) const override {
        return "/program/" + fileName;
    }

    std::map<std::string, Symbols> libraries;
    int loads = 0;

  private:
    class Library : public SharedLibrary {
      public:
        explicit Library(Symbols symbols) : m_symbols(std::move(symbols)) {}
        void* symbol(const std::string& name) const override {
            const auto it = m_symbols.find(name);
            return it == m_symbols.end() ? nullptr : it->second;
        }

      private:
        Symbols m_symbols;
    };
};
