#pragma once

#include "platform/posix/DlLibraryLoader.h"

// The loader of the program's own libraries, the one main hands the window.
inline DlLibraryLoader& programLoader() {
    static DlLibraryLoader loader;
    return loader;
}
