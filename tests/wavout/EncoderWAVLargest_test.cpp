// The largest file a WAV header can describe, written for real: the encoder
// ends the file on the last whole frame below 4 GiB - 1 bytes with a header
// that still describes it (byte for byte the plain header of a smaller file);
// ffmpeg decodes its last frame without a word, the reader of the MP3
// conversion reads it to the end, and the next frame opens the take's
// continuation file. Needs 4 GiB of room in memory-backed /dev/shm and is
// skipped without it.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "WavProbe.h"
#include "fakes/FakeFormatChooser.h"
#include "mp3/cWavReader.h"
#include "platform/PosixFile.h"
#include "wavout/EncoderWAV.h"

using namespace wavprobe;

namespace {

constexpr int64_t kLargest = 0xFFFFFFFFLL;
constexpr int64_t kLargestData = (kLargest - 46) / 4 * 4;

uint32_t u32At(const std::string& path, std::streamoff offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    uint32_t value = 0;
    file.read(reinterpret_cast<char*>(&value), 4);
    return value;
}

// Where in a block of blockBytes the first file's last frame lies.
int64_t lastFrameInBlockOf(int32_t blockBytes) { return (kLargestData % blockBytes) / 4 - 1; }

TEST(EncoderWAVLargest, EndsTheFileJustBelow4GiBAndGoesOnInTheNext) {
    struct statvfs disk {};
    if (statvfs("/dev/shm", &disk) != 0 ||
        int64_t(disk.f_bavail) * int64_t(disk.f_frsize) < kLargest + (1LL << 30)) {
        GTEST_SKIP() << "less than 5 GiB free in /dev/shm";
    }
    // 4 GiB of memory must not outlive a failed check.
    struct Scratch {
        std::string folder = "/dev/shm/quillet-largest-XXXXXX";
        std::string path;
        Scratch() {
            path = std::string(mkdtemp(folder.data()) ? folder : "/nonexistent") + "/largest.wav";
        }
        ~Scratch() {
            std::remove(path.c_str());
            std::remove((path + ".002.wav").c_str());
            std::remove((path + ".recording").c_str());
            std::remove(folder.c_str());
        }
    } scratch;
    const std::string& path = scratch.path;

    FakeFormatChooser chooser;
    EncoderWAV wav(chooser);
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 0);
    std::vector<int16_t> second(44100 * 2);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i);
    const auto bytes = static_cast<int32_t>(second.size() * 2);
    int32_t used = 0;
    int64_t blocks = 0;
    while (wav.Take().files().size() < 2) {
        ASSERT_EQ(wav.Encoder_Encode(second.data(), bytes, used), 0) << "block " << blocks;
        ++blocks;
    }
    EXPECT_EQ(blocks, (kLargest - 46) / bytes + 1);
    const int64_t inNext = blocks * bytes - kLargestData;
    EXPECT_EQ(wav.FileLength(), 46 + kLargestData + 46 + inNext);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const std::string next = path + ".002.wav";
    ASSERT_EQ(wav.Take().files().back(), next);
    EXPECT_EQ(PosixFile::length(next), 46 + inNext);
    std::ifstream nextFile(next, std::ios::binary);
    std::vector<char> nextHeader(46);
    nextFile.read(nextHeader.data(), 46);
    int16_t first[2];
    nextFile.read(reinterpret_cast<char*>(first), 4);
    EXPECT_EQ(first[0], second[size_t((lastFrameInBlockOf(bytes) + 1) * 2)]);
    EXPECT_EQ(first[1], second[size_t((lastFrameInBlockOf(bytes) + 1) * 2 + 1)]);

    EXPECT_EQ(PosixFile::length(path), 46 + kLargestData);
    EXPECT_EQ(u32At(path, 4), uint32_t(38 + kLargestData));
    EXPECT_EQ(u32At(path, 42), uint32_t(kLargestData));

    // The last whole frame written, as ffmpeg decodes the end of the file.
    const int64_t lastFrameInBlock = lastFrameInBlockOf(bytes);
    int rc = 0;
    const auto tail =
        runCommand("ffmpeg -nostdin -v warning -guess_layout_max 0 -sseof -0.01 -i '" + path +
                       "' -f s16le - 2>'" + path + ".txt'",
                   rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(path + ".txt").size(), 0u) << "ffmpeg printed messages";
    std::remove((path + ".txt").c_str());
    ASSERT_GE(tail.size(), 4u);
    int16_t last[2];
    std::memcpy(last, tail.data() + tail.size() - 4, 4);
    EXPECT_EQ(last[0], second[size_t(lastFrameInBlock * 2)]);
    EXPECT_EQ(last[1], second[size_t(lastFrameInBlock * 2 + 1)]);

    cWavReader reader;
    reader.setReadBufferSize(1000);
    reader.setFilename(path);
    const int64_t frames = reader.AudioLength();
    EXPECT_EQ(frames, int32_t(kLargestData / 4));
    reader.SeekAbsolute(frames - 500);
    EXPECT_FALSE(reader.Read());
    ASSERT_EQ(reader.ReadSize(), 500);
    EXPECT_EQ(reader.ReadBufferPtr()[499 * 2], second[size_t(lastFrameInBlock * 2)]);
}

}  // namespace
