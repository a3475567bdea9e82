/*
 * Checks that a library loads by its absolute path and gives out its exports, and that other names
 * and files give null with a message naming the file. The encoder shim serves as the real library;
 * the broken one is written into a temporary folder.
 */
#include "platform/posix/DlLibraryLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/posix/AppInfo.h"

namespace {

// The encoder shim is built beside every test executable.
const std::string kShim = AppInfo::inProgramFolder("liblameencshim.so");

TEST(DlLibraryLoader, LoadsByAbsolutePathAndFindsExports) {
    DlLibraryLoader loader;
    std::string failure;
    const auto library = loader.load(kShim, failure);
    ASSERT_NE(library, nullptr) << failure;
    EXPECT_NE(library->symbol("beInitStream"), nullptr);
    EXPECT_NE(library->symbol("beWriteInfoTag"), nullptr);
    EXPECT_EQ(library->symbol("noSuchFunction"), nullptr);
}

TEST(DlLibraryLoader, RefusesRelativeNamesEvenFromTheCurrentFolder) {
    DlLibraryLoader loader;
    const auto oldFolder = std::filesystem::current_path();
    // With the shim's folder current, the relative names do lead to a real file, so null here
    // means refused and not merely missing.
    ASSERT_EQ(chdir(AppInfo::executableFolder().c_str()), 0);
    std::string failure;
    EXPECT_EQ(loader.load("liblameencshim.so", failure), nullptr);
    EXPECT_NE(failure.find("liblameencshim.so"), std::string::npos);
    EXPECT_EQ(loader.load("./liblameencshim.so", failure), nullptr);
    EXPECT_EQ(loader.load("", failure), nullptr);
    // The current folder belongs to the whole process, so it is put back for later tests.
    ASSERT_EQ(chdir(oldFolder.c_str()), 0);
}

TEST(DlLibraryLoader, FailureNamesTheMissingOrBrokenFile) {
    TempDir dir;
    DlLibraryLoader loader;
    std::string failure;
    EXPECT_EQ(loader.load(dir.file("missing.so"), failure), nullptr);
    EXPECT_NE(failure.find(dir.file("missing.so")), std::string::npos) << failure;

    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(dir.file("broken.so")) << "not a shared object";
    EXPECT_EQ(loader.load(dir.file("broken.so"), failure), nullptr);
    EXPECT_NE(failure.find(dir.file("broken.so")), std::string::npos) << failure;
}

}  // namespace
