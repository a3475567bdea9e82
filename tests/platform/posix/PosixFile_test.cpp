/*
 * Exercises the POSIX file wrapper against real files, and the lookup of the running executable's
 * folder and name. Each file test works inside its own TempDir and passes raw descriptors from
 * open to write, size and close, so a descriptor must be closed by hand. Results are then checked
 * by path, through length and exists, which shows what is on disk and not just what a call
 * returned.
 */
#include "platform/PosixFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/posix/AppInfo.h"

TEST(PosixFile, CreateAlwaysTruncatesAndCreateNewRefusesExisting) {
    TempDir dir;
    const std::string path = dir.file("a.bin");
    int fd = PosixFile::open(path, PosixFile::Access::Write, PosixFile::Disposition::CreateAlways);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PosixFile::write(fd, "hello", 5), 5);
    PosixFile::close(fd);
    EXPECT_EQ(PosixFile::length(path), 5);

    // The name is still taken by the 5-byte file, so CreateNew yields -1 and there is no
    // descriptor to close.
    EXPECT_EQ(PosixFile::open(path, PosixFile::Access::Write, PosixFile::Disposition::CreateNew),
              -1);

    fd = PosixFile::open(path, PosixFile::Access::Write, PosixFile::Disposition::CreateAlways);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PosixFile::size(fd), 0);
    PosixFile::close(fd);
    EXPECT_TRUE(PosixFile::exists(path));
    EXPECT_TRUE(PosixFile::remove(path));
    EXPECT_FALSE(PosixFile::exists(path));
    // A missing file gives -1, which keeps it distinct from an empty one, whose length is 0.
    EXPECT_EQ(PosixFile::length(path), -1);
}

TEST(PosixFile, RenameNoReplaceMovesOnlyOntoAFreeName) {
    TempDir dir;
    // The length leaves out the terminating NUL, so "new" makes 3 bytes and "old!" makes 4; the
    // differing sizes later tell which file sits under a name.
    const auto put = [&](const std::string& name, const char* text) {
        const int fd = PosixFile::open(dir.file(name), PosixFile::Access::Write,
                                       PosixFile::Disposition::CreateAlways);
        PosixFile::write(fd, text, std::char_traits<char>::length(text));
        PosixFile::close(fd);
    };
    put("part", "new");
    put("taken", "old!");
    EXPECT_FALSE(PosixFile::renameNoReplace(dir.file("part"), dir.file("taken")));
    EXPECT_EQ(PosixFile::length(dir.file("taken")), 4);
    EXPECT_EQ(PosixFile::length(dir.file("part")), 3);
    EXPECT_TRUE(PosixFile::renameNoReplace(dir.file("part"), dir.file("free")));
    EXPECT_FALSE(PosixFile::exists(dir.file("part")));
    EXPECT_EQ(PosixFile::length(dir.file("free")), 3);
    EXPECT_FALSE(PosixFile::renameNoReplace(dir.file("missing"), dir.file("other")));
}

// A link planted under a name the program writes: no way of opening it for
// writing reaches the target, nor does a rename onto it replace the link;
// reading still follows it.
TEST(PosixFile, WritesNeverGoThroughASymbolicLink) {
    TempDir dir;
    const std::string target = dir.file("precious");
    const std::string link = dir.file("rec.wav");
    int fd =
        PosixFile::open(target, PosixFile::Access::Write, PosixFile::Disposition::CreateAlways);
    ASSERT_EQ(PosixFile::write(fd, "keep", 4), 4);
    PosixFile::close(fd);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // This link's target does not exist, so an open that followed it while creating would make
    // "nowhere" appear.
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    for (const auto access : {PosixFile::Access::Write, PosixFile::Access::ReadWrite}) {
        for (const auto disposition :
             {PosixFile::Disposition::CreateAlways, PosixFile::Disposition::CreateNew,
              PosixFile::Disposition::OpenExisting, PosixFile::Disposition::OpenAlways}) {
            EXPECT_EQ(PosixFile::open(link, access, disposition), -1);
            EXPECT_EQ(PosixFile::open(dir.file("dangling"), access, disposition), -1);
        }
    }
    // Still 4 bytes: no CreateAlways in the loop truncated the target through the link.
    EXPECT_EQ(PosixFile::length(target), 4);
    EXPECT_FALSE(PosixFile::exists(dir.file("nowhere")));
    fd = PosixFile::open(link, PosixFile::Access::Read, PosixFile::Disposition::OpenExisting);
    EXPECT_GE(fd, 0);
    PosixFile::close(fd);

    // The rename needs a real source, otherwise it would fail for a missing file and prove nothing
    // about the links.
    fd = PosixFile::open(dir.file("part"), PosixFile::Access::Write,
                         PosixFile::Disposition::CreateNew);
    PosixFile::close(fd);
    EXPECT_FALSE(PosixFile::renameNoReplace(dir.file("part"), link));
    EXPECT_FALSE(PosixFile::renameNoReplace(dir.file("part"), dir.file("dangling")));
    EXPECT_FALSE(PosixFile::exists(dir.file("nowhere")));
    EXPECT_EQ(PosixFile::length(target), 4);
}

TEST(PosixFile, WritePastTheFileSizeLimitIsShort) {
    TempDir dir;
    const int fd = PosixFile::open(dir.file("limited.bin"), PosixFile::Access::Write,
                                   PosixFile::Disposition::CreateAlways);
    ASSERT_GE(fd, 0);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Copying the old limits keeps the hard limit, so the soft one can be raised again without
    // privileges.
    rlimit limited = old;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<char> block(1500, 'x');
    const int64_t first = PosixFile::write(fd, block.data(), block.size());
    // The first write fits 1000 of its 1500 bytes; this one starts at the limit and fits none. The
    // kernel also raises SIGXFSZ here, whose default action ends the process.
    const int64_t second = PosixFile::write(fd, block.data(), block.size());
    // The limit covers the whole process, so it is restored before any expectation can end or
    // report on the test.
    setrlimit(RLIMIT_FSIZE, &old);
    PosixFile::close(fd);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, -1);
}

TEST(AppInfo, FolderAndBaseNameOfTheRunningExecutable) {
    // Tied to the test binary's file name, so renaming the build target means changing this
    // string.
    EXPECT_EQ(AppInfo::baseName(), "PosixFile_test");
    EXPECT_EQ(AppInfo::inProgramFolder("rec.wav"), AppInfo::executableFolder() + "/rec.wav");
    EXPECT_NE(AppInfo::executableFolder().back(), '/');
}
