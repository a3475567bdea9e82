#include "wavout/TakeFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "TempDir.h"
#include "WavProbe.h"
#include "platform/PosixFile.h"

using namespace wavprobe;

namespace {

const std::vector<uint8_t> kTake = {'R', 'I', 'F', 'F', 1, 2, 3};
const std::vector<uint8_t> kPart = {'R', 'I', 'F', 'F', 4, 5};
const std::vector<uint8_t> kMp3 = {0xFF, 0xFB, 9};
constexpr std::time_t kWavTime = 1700000000;
constexpr std::time_t kMp3Time = 1600000000;

// "-YYYYMMDD-HHMMSS" of a time, as the dated names carry it.
std::string stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "-%Y%m%d-%H%M%S", &local);
    return text;
}

void writeAt(const std::string& path, const std::vector<uint8_t>& bytes, std::time_t modified) {
    writeFile(path, bytes);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Folder {
    TempDir dir;
    std::string wav = dir.file("rec.wav");
    std::string mp3 = dir.file("temprecord.mp3");
    std::string marker = dir.file("rec.wav.recording");
    std::string dated(const char* stem, std::time_t when, const char* extension) const {
        return dir.file(stem + stamp(when) + extension);
    }
};

enum class Wav { None, Empty, Audio };
enum class Marker { None, File, DanglingLink, LinkToFile };

struct StartCase {
    const char* what;
    Wav wav;
    Marker marker;
    bool mp3;
    bool part;  // the take's continuation file beside it
    // What the start does.
    bool opens;
    bool wavMoved;
    bool unfinished;
    std::time_t mp3Stamp;  // 0: the MP3 (when there is one) stays
    const char* error;     // in the error's text when it does not open
};

const StartCase kStartCases[] = {
    {"a finished take and its MP3", Wav::Audio, Marker::None, true, false, true, true, false,
     kWavTime, ""},
    {"a finished take in two files", Wav::Audio, Marker::None, true, true, true, true, false,
     kWavTime, ""},
    {"an unfinished take beside an earlier MP3", Wav::Audio, Marker::File, true, false, true, true,
     true, kMp3Time, ""},
    {"an empty take beside a marker", Wav::Empty, Marker::File, false, false, true, false, false, 0,
     ""},
    {"an MP3 without a take", Wav::None, Marker::None, true, false, true, false, false, kMp3Time,
     ""},
    {"a dangling link as the marker", Wav::None, Marker::DanglingLink, false, false, false, false,
     false, 0, "rec.wav.recording is a symbolic link"},
    {"a dangling link as an unfinished take's marker", Wav::Audio, Marker::DanglingLink, false,
     false, false, true, true, 0, "rec.wav.recording is a symbolic link"},
    {"a link to a file as the marker", Wav::Empty, Marker::LinkToFile, false, false, false, false,
     false, 0, "rec.wav.recording is a symbolic link"},
};

// What lies under the take's names at a start: a take is moved to dated names
// (the WAV's time; an MP3 that is not its own by its own time) byte for byte,
// an empty file is written over, and no marker can be switched off by a link.
TEST(TakeFile, AStartMovesEveryEarlierTakeAsideAndNeverRecordsWithoutItsMarker) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const std::string target = f.dir.file("target");
        writeFile(target, {7});
        if (c.wav == Wav::Empty) writeFile(f.wav, {});
        if (c.wav == Wav::Audio) writeAt(f.wav, kTake, kWavTime);
        if (c.part) writeFile(TakeFile::partName(f.wav, 2), kPart);
        if (c.mp3) writeAt(f.mp3, kMp3, kMp3Time);
        if (c.marker == Marker::File) writeFile(f.marker, {});
        if (c.marker == Marker::DanglingLink) {
            ASSERT_EQ(symlink(f.dir.file("gone").c_str(), f.marker.c_str()), 0);
        }
        if (c.marker == Marker::LinkToFile) {
            ASSERT_EQ(symlink(target.c_str(), f.marker.c_str()), 0);
        }

        TakeFile take;
        take.setMp3File(f.mp3);
        const int fd = take.open(f.wav);
        EXPECT_EQ(fd != -1, c.opens);
        EXPECT_EQ(take.fd(), fd);
        const std::string wavAside = f.dated("rec", kWavTime, ".wav");
        if (c.wavMoved) {
            EXPECT_EQ(take.moved().wav, wavAside);
            EXPECT_EQ(readFile(wavAside), kTake);
            EXPECT_EQ(take.moved().unfinished, c.unfinished);
        } else {
            EXPECT_EQ(take.moved().wav, "");
        }
        if (c.part) {
            EXPECT_EQ(readFile(TakeFile::partName(wavAside, 2)), kPart);
        }
        if (c.mp3Stamp != 0) {
            const std::string mp3Aside = f.dated("temprecord", c.mp3Stamp, ".mp3");
            EXPECT_EQ(take.moved().mp3, mp3Aside);
            EXPECT_EQ(readFile(mp3Aside), kMp3);
            EXPECT_FALSE(PosixFile::hasEntry(f.mp3));
        } else {
            EXPECT_EQ(take.moved().mp3, "");
            if (c.mp3) {
                EXPECT_EQ(readFile(f.mp3), kMp3);
            }
        }
        EXPECT_EQ(readFile(target), std::vector<uint8_t>{7}) << "a link's target is never written";
        if (c.opens) {
            EXPECT_EQ(PosixFile::length(f.wav), 0);
            EXPECT_TRUE(PosixFile::isFile(f.marker));
            EXPECT_EQ(take.files(), std::vector<std::string>{f.wav});
            EXPECT_FALSE(PosixFile::hasEntry(TakeFile::partName(f.wav, 2)));
            take.finish();
            EXPECT_FALSE(PosixFile::hasEntry(f.marker)) << "a finished take leaves no marker";
        } else {
            EXPECT_NE(take.error().text.find(c.error), std::string::npos) << take.error().text;
            EXPECT_TRUE(PosixFile::hasEntry(f.marker)) << "what stands there is left as it is";
        }
    }
}

// Takes from one second (a clock set back, quick retakes) keep their own
// pairs of names.
TEST(TakeFile, ThreeTakesInOneSecondKeepThreePairs) {
    Folder f;
    for (int run = 1; run <= 3; ++run) {
        TakeFile take;
        take.setMp3File(f.mp3);
        ASSERT_NE(take.open(f.wav), -1) << take.error().text;
        take.finish();
        writeAt(f.wav, {uint8_t(run)}, kWavTime);
        writeAt(f.mp3, {uint8_t(run + 10)}, kWavTime);
    }
    TakeFile fourth;
    fourth.setMp3File(f.mp3);
    ASSERT_NE(fourth.open(f.wav), -1) << fourth.error().text;
    for (int run = 1; run <= 3; ++run) {
        std::string suffix;
        if (run > 1) suffix.append("-").append(std::to_string(run));
        const std::string wav = f.dir.file("rec" + stamp(kWavTime) + suffix + ".wav");
        const std::string mp3 = f.dir.file("temprecord" + stamp(kWavTime) + suffix + ".mp3");
        EXPECT_EQ(readFile(wav), std::vector<uint8_t>{uint8_t(run)}) << wav;
        EXPECT_EQ(readFile(mp3), std::vector<uint8_t>{uint8_t(run + 10)}) << mp3;
    }
}

// One copy at a time writes a take's files: the same WAV, or any WAV whose
// take converts into the same MP3, is refused before anything changes, until
// the first copy lets its take go (after its conversion).
TEST(TakeFile, ASecondTakeOfTheSameWavOrMp3IsRefusedUntilTheFirstIsReleased) {
    Folder f;
    TakeFile first;
    first.setMp3File(f.mp3);
    ASSERT_NE(first.open(f.wav), -1);
    writeFile(f.mp3 + ".part", kMp3);

    for (const std::string& wav : {f.wav, f.dir.file("other.wav")}) {
        TakeFile second;
        second.setMp3File(f.mp3);
        EXPECT_EQ(second.open(wav), -1) << wav;
        EXPECT_EQ(second.error().code, EWOULDBLOCK);
        const std::string held = wav == f.wav ? f.wav : f.mp3;
        EXPECT_EQ(second.error().text, "another copy of the program is recording into " + held);
    }
    EXPECT_FALSE(PosixFile::hasEntry(f.dir.file("other.wav"))) << "a refused start makes nothing";
    EXPECT_TRUE(PosixFile::isFile(f.marker));
    EXPECT_EQ(readFile(f.mp3 + ".part"), kMp3);

    first.finish();
    TakeFile second;
    second.setMp3File(f.mp3);
    EXPECT_EQ(second.open(f.dir.file("other.wav")), -1) << "held through the conversion";
    first.release();
    EXPECT_NE(second.open(f.dir.file("other.wav")), -1) << second.error().text;
}

// A start that failed after its file was made and is tried again (the
// device would not start) writes over its own empty take; a take with audio,
// or a file put under the name meanwhile, is moved aside as ever.
TEST(TakeFile, ATakeOfNoAudioJustFinishedIsWrittenOverByTheNextStart) {
    struct Case {
        const char* what;
        bool holdsAudio;
        bool replaced;
        bool moved;
    };
    for (const Case c : {Case{"no audio", false, false, false}, Case{"audio", true, false, true},
                         Case{"no audio, replaced", false, true, true}}) {
        SCOPED_TRACE(c.what);
        Folder f;
        TakeFile take;
        take.setMp3File(f.mp3);
        const int fd = take.open(f.wav);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(PosixFile::write(fd, kTake.data(), kTake.size()), int64_t(kTake.size()));
        take.finish(c.holdsAudio);
        if (c.replaced) {
            ASSERT_EQ(std::rename(f.wav.c_str(), f.dir.file("elsewhere.wav").c_str()), 0);
            writeFile(f.wav, kPart);
        }
        ASSERT_NE(take.open(f.wav), -1) << take.error().text;
        EXPECT_EQ(take.moved().wav.empty(), !c.moved);
        EXPECT_EQ(PosixFile::length(f.wav), 0);
        EXPECT_TRUE(PosixFile::isFile(f.marker));
        if (c.replaced) {
            EXPECT_EQ(readFile(take.moved().wav), kPart);
        }
    }
}

// Continuation files sort after the WAV and in order, and are made new: a
// file in the way is left as it is and named in the error.
TEST(TakeFile, ContinuationFilesSortAfterTheWavAndNeverReplaceAFile) {
    Folder f;
    TakeFile take;
    ASSERT_NE(take.open(f.wav), -1);
    const int first = take.fd();
    const int second = take.openNextPart();
    ASSERT_NE(second, -1) << take.error().text;
    EXPECT_EQ(take.fd(), second);
    EXPECT_EQ(take.files().back(), f.dir.file("rec.wav.002.wav"));
    EXPECT_NE(first, second);
    writeFile(TakeFile::partName(f.wav, 3), kPart);
    EXPECT_EQ(take.openNextPart(), -1);
    EXPECT_EQ(take.error().code, EEXIST);
    EXPECT_NE(take.error().text.find("rec.wav.003.wav"), std::string::npos) << take.error().text;
    EXPECT_EQ(readFile(TakeFile::partName(f.wav, 3)), kPart);
    for (int n = 4; n <= 12; ++n)
        EXPECT_LT(TakeFile::partName(f.wav, n - 1), TakeFile::partName(f.wav, n));
    EXPECT_LT(f.wav, TakeFile::partName(f.wav, 2));
}

}  // namespace
