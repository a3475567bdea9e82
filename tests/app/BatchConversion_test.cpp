/*
 * Runs the batch conversion in a temporary folder and judges it from outside: by its exit status,
 * the boxes a fake message box collected, and the files left in the folder. A test first puts
 * tempr.wav there, or leaves it out, then calls run(), which builds a new conversion on the
 * fixture's folder. Boxes and files stay until the fixture goes, so a test that runs more than
 * once has to clear both in between. Another conversion is played by a lock the test itself holds
 * on tempr.wav.
 */
#include "app/BatchConversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WavBuilder.h"
#include "app/ExitStatus.h"
#include "fakes/FakeMessageBox.h"
#include "platform/PosixFile.h"
#include "platform/posix/DlLibraryLoader.h"

namespace {

class BatchConversionTest : public testing::Test {
  protected:
    // The run's exit status; the conversion is cancelled once interrupted is true.
    int run(std::function<bool()> interrupted = [] { return false; }) {
        return BatchConversion(messageBox, libraryLoader, dir.path(), std::move(interrupted),
                               nullptr)
            .run();
    }

    TempDir dir;
    DlLibraryLoader libraryLoader;
    FakeMessageBox messageBox;
};

TEST_F(BatchConversionTest, ConvertsTemprWav) {
    wav::write(dir.file("tempr.wav"), wav::stereo16(wav::tone(44100, 440, 44100)));
    EXPECT_EQ(run(), ExitStatus::kSuccess);
    EXPECT_TRUE(messageBox.shown.empty());
    EXPECT_GT(PosixFile::length(dir.file("tempr.mp3")), 1000);
}

TEST_F(BatchConversionTest, ASignalDuringTheConversionCancelsItAndRemovesThePartialMp3) {
    wav::write(dir.file("tempr.wav"), wav::stereo16(wav::tone(44100 * 5, 440, 44100)));
    int polls = 0;
    // The callback counts its own calls: the first three return false, the fourth makes polls 4
    // and returns true. A conversion that asked again after that answer would leave polls at 5 or
    // more.
    EXPECT_EQ(run([&] { return ++polls > 3; }), ExitStatus::kInterrupted);
    EXPECT_TRUE(messageBox.shown.empty());
    EXPECT_EQ(polls, 4) << "cancelled at the first event after the signal";
    EXPECT_FALSE(PosixFile::exists(dir.file("tempr.mp3")));
}

TEST_F(BatchConversionTest, WithoutTemprWavItEndsThroughTheErrorReport) {
    EXPECT_EQ(run(), ExitStatus::kUnhandledError);
    // An ASSERT, because the next line reads shown[0], which does not exist when no box was shown.
    ASSERT_EQ(messageBox.shown.size(), 1u);
    EXPECT_NE(messageBox.shown[0].text.find("29676"), std::string::npos);
    EXPECT_FALSE(PosixFile::exists(dir.file("tempr.mp3"))) << "no MP3 is left behind";
    EXPECT_FALSE(PosixFile::exists(dir.file("tempr.mp3.part")));
}

// A second conversion in the same folder is refused while the first runs, and
// leaves the first one's files alone.
TEST_F(BatchConversionTest, ASecondConversionInTheFolderIsRefused) {
    wav::write(dir.file("tempr.wav"), wav::stereo16(wav::tone(44100, 440, 44100)));
    // The text serves as a fingerprint: had the refused run truncated, replaced or removed the
    // file, the last check would not read it back.
    wav::write(dir.file("tempr.mp3.part"), "the first run's");
    const int first = ::open(dir.file("tempr.wav").c_str(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file description, so it also conflicts with a descriptor
    // the conversion opens itself in this same process. LOCK_NB makes a failure show at once
    // instead of hanging the test.
    ASSERT_EQ(::flock(first, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run(), ExitStatus::kUnhandledError);
    ::close(first);
    ASSERT_EQ(messageBox.shown.size(), 1u);
    EXPECT_NE(messageBox.shown[0].text.find("29872"), std::string::npos);
    EXPECT_FALSE(PosixFile::exists(dir.file("tempr.mp3")));
    EXPECT_EQ(wav::read(dir.file("tempr.mp3.part")), "the first run's");
}

// The reports of a file it cannot read or write name the file and the cause
// after the error's own words; nothing is left behind.
TEST_F(BatchConversionTest, ReportsNameTheFileAndTheCause) {
    // One refused run: prepare puts the folder into the state that causes it, and report is the
    // whole text of the box, compared exactly.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string report;
    };
    const std::string wavPath = dir.file("tempr.wav"), mp3Path = dir.file("tempr.mp3");
    const std::string tone = wav::stereo16(wav::tone(44100, 440, 44100));
    // The lock case stores its descriptor here through the capture by reference, so that the lock
    // outlasts prepare() and is held during the run. In the other cases it stays -1, and closing
    // that merely fails with EBADF.
    int held = -1;
    const std::vector<Case> cases = {
        {"no input", [] {},
         "Error 29676\n\nNo Wave File Open: " + wavPath + ": No such file or directory"},
        {"no audio", [&] { wav::write(wavPath, wav::stereo16({})); },
         "Error 29676\n\nNo Wave File Open: " + wavPath + ": no audio"},
        {"an MP3 of that name",
         [&] {
             wav::write(wavPath, tone);
             wav::write(mp3Path, "keep me");
         },
         "Error 29872\n\nUnable to open file for writing: " + mp3Path + ": File exists"},
        {"the temporary name taken by a folder",
         [&] {
             wav::write(wavPath, tone);
             // A failed ASSERT inside the lambda returns from the lambda only; the loop goes on
             // with the run for this case.
             ASSERT_EQ(::mkdir((mp3Path + ".part").c_str(), 0755), 0);
         },
         "Error 29872\n\nUnable to open file for writing: " + mp3Path + ".part: Is a directory"},
        {"another conversion",
         [&] {
             wav::write(wavPath, tone);
             held = ::open(wavPath.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         },
         "Error 29872\n\nUnable to open file for writing: another conversion holds " + wavPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The fake box is shared by the runs of this test; without the clearing, the count of one
        // would fail from the second case on.
        messageBox.shown.clear();
        EXPECT_EQ(run(), ExitStatus::kUnhandledError);
        ASSERT_EQ(messageBox.shown.size(), 1u);
        EXPECT_EQ(messageBox.shown[0].text, c.report);
        // Passes when there is no MP3, or when the one there still holds the text its case wrote;
        // an MP3 made by the run fails it.
        EXPECT_FALSE(PosixFile::exists(mp3Path) && wav::read(mp3Path) != "keep me");
        ::close(held);
        held = -1;
        // The name may belong to a folder here; remove_all takes a file, a folder or nothing at
        // all. With the two removals below, the next case starts without leftovers of this one.
        std::filesystem::remove_all(mp3Path + ".part");
        std::remove(mp3Path.c_str());
        std::remove(wavPath.c_str());
    }
}

// The report's line on standard error is all there is: a box would repeat it.
TEST_F(BatchConversionTest, WhereNoOneCanSeeTheErrorReportItIsNotShownAsABox) {
    messageBox.noOneWatches = true;
    EXPECT_EQ(run(), ExitStatus::kUnhandledError);
    EXPECT_TRUE(messageBox.shown.empty());
}

}  // namespace
