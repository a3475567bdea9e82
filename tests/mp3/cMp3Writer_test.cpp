/*
 * Checks the MP3 output writer against real files in a temporary folder. The buffer is filled
 * through BufferPointer, and WriteBufferToFile then appends its first n bytes to the file that
 * setFilename created. Errors are compared through expectRaised by number, source and text, and
 * the state left behind by a refused call is checked as well.
 */
#include "mp3/cMp3Writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <string>

#include "TempDir.h"
#include "WavBuilder.h"
#include "platform/RaisedError.h"
#include "platform/posix/AppInfo.h"

namespace {

// The expected source is the application's base name, a dot and word. An exception that is not a
// RaisedError passes through the handler and ends the test.
void expectRaised(const std::function<void()>& action, int32_t number, const std::string& word,
                  const std::string& description) {
    try {
        action();
        ADD_FAILURE() << "no error raised, expected " << number;
    } catch (const RaisedError& error) {
        EXPECT_EQ(error.number(), number);
        EXPECT_EQ(error.source(), AppInfo::baseName() + "." + word);
        EXPECT_EQ(error.description(), description);
    }
}

TEST(cMp3Writer, AppendsBufferBytesAndTruncatesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("out.mp3");
    // The old content makes truncation visible: the file must read as empty right after
    // setFilename, before a write.
    wav::write(path, std::string(5000, 'x'));
    cMp3Writer writer;
    EXPECT_EQ(writer.BufferSize(), 8192);
    EXPECT_EQ(writer.BufferPointer(), nullptr);
    writer.setBufferSize(16);
    writer.setFilename(path);
    EXPECT_EQ(wav::read(path), "");

    std::memcpy(writer.BufferPointer(), "0123456789abcdef", 16);
    // Each write starts again at the front of the buffer, so 4, 0 and 16 bytes leave "0123",
    // nothing, and the full sixteen.
    EXPECT_EQ(writer.WriteBufferToFile(4), 4);
    EXPECT_EQ(writer.WriteBufferToFile(0), 0);
    EXPECT_EQ(writer.WriteBufferToFile(16), 16);
    writer.CloseFile();
    EXPECT_EQ(wav::read(path), "01230123456789abcdef");
    expectRaised([&] { writer.WriteBufferToFile(1); }, 29874, "WriteBufferToFile",
                 "File not open for writing");
}

TEST(cMp3Writer, FilenameAllocatesTheDefaultBufferFirst) {
    TempDir dir;
    cMp3Writer writer;
    writer.setFilename(dir.file("a.mp3"));
    ASSERT_NE(writer.BufferPointer(), nullptr);
    EXPECT_EQ(writer.WriteBufferToFile(8192), 8192);
    expectRaised([&] { writer.WriteBufferToFile(8193); }, 29873, "WriteBufferToFile",
                 "Cannot write more data than is available in the buffer");
    expectRaised([&] { writer.WriteBufferToFile(-1); }, 29873, "WriteBufferToFile",
                 "Cannot write more data than is available in the buffer");
    writer.CloseFile();
    // Exactly 8192 bytes shows that the refused calls with 8193 and -1 added nothing.
    EXPECT_EQ(wav::read(dir.file("a.mp3")).size(), 8192u);
}

TEST(cMp3Writer, ErrorsOfOpeningAllocatingAndWriting) {
    TempDir dir;
    cMp3Writer writer;
    expectRaised([&] { writer.WriteBufferToFile(0); }, 29874, "WriteBufferToFile",
                 "File not open for writing");

    const std::string nowhere = dir.file("no such folder/out.mp3");
    expectRaised([&] { writer.setFilename(nowhere); }, 29872, "OpenFile",
                 "Unable to open file for writing");
    // The name is kept although opening failed, so a set Filename does not mean that a file is
    // open.
    EXPECT_EQ(writer.Filename(), nowhere);
    expectRaised([&] { writer.WriteBufferToFile(0); }, 29874, "WriteBufferToFile",
                 "File not open for writing");

    expectRaised([&] { writer.setBufferSize(-1); }, 29871, "AllocateBuffer",
                 "Unable to allocate output buffer for writing");
    EXPECT_EQ(writer.BufferPointer(), nullptr);
    EXPECT_EQ(writer.BufferSize(), 8192);
}

TEST(cMp3Writer, ShortWriteRaises29875) {
    TempDir dir;
    cMp3Writer writer;
    writer.setBufferSize(1500);
    writer.setFilename(dir.file("limited.mp3"));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit drops, so it can be raised again without privileges. With 1000 bytes
    // allowed, a write of 1500 falls short.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    expectRaised([&] { writer.WriteBufferToFile(1500); }, 29875, "WriteBufferToFile",
                 "Failed to write buffer to file");
    // The limit holds for the whole process and would otherwise also cap files written by later
    // tests.
    setrlimit(RLIMIT_FSIZE, &old);
}

}  // namespace
