/*
 * Drives an encoder through whole recordings on real files: open with an input rate and channel
 * count, feed 16-bit samples in blocks, close. The tests then judge the result by its status
 * codes, its header bytes and what outside decoders read back. Input in the format of the file
 * must come back sample for sample; converted input is checked by length, pitch and level instead.
 * Several tests read the file, or a copy of it, while the encoder is still open, since sizes and
 * audio must agree before close as well. The later tests cover the life of a name on disk: one
 * writer at a time, a marker beside an open take, and older takes moved aside.
 */
#include "wavout/EncoderWAV.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <vector>

#include "TempDir.h"
#include "WavProbe.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"

using namespace wavprobe;

namespace {

// A sine of `hz` at `rate`, interleaved over `channels`, amplitude 10000.
std::vector<int16_t> tone(double hz, int rate, int channels, int frames) {
    std::vector<int16_t> out;
    for (int i = 0; i < frames; ++i) {
        // The peak of 10000 lies well inside int16_t, so the cast after rounding cannot wrap.
        const auto v = static_cast<int16_t>(
            std::lround(10000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

// Feeds the samples in capture-sized blocks; returns the first non-zero result.
int32_t encodeInBlocks(EncoderWAV& wav, const std::vector<int16_t>& samples,
                       size_t blockBytes = 10240) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const size_t total = samples.size() * 2;
    // The last block is whatever remains. 44100 stereo frames are 176400 bytes: 17 blocks of 10240
    // and one of 2320. An empty vector makes no call and returns 0.
    for (size_t at = 0; at < total; at += blockBytes) {
        int32_t used = -1;
        const auto len = static_cast<int32_t>(std::min(blockBytes, total - at));
        const int32_t rc = wav.Encoder_Encode(bytes + at, len, used);
        if (rc != 0) return rc;
    }
    return 0;
}

// For the plain 18-byte format block the header is 12 + 8 + 18 + 8 = 46 bytes, so formatLen 18
// puts the data size at offset 42. The data size is compared with everything after the header,
// which holds only when no pad byte follows the audio. A failed ASSERT leaves just this helper;
// the calling test runs on.
void expectValidHeader(const std::vector<uint8_t>& file, uint32_t formatLen) {
    ASSERT_GE(file.size(), 28u + formatLen);
    EXPECT_EQ(textAt(file, 0, 4), "RIFF");
    EXPECT_EQ(u32At(file, 4), file.size() - 8);
    EXPECT_EQ(textAt(file, 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32At(file, 16), formatLen);
    EXPECT_EQ(textAt(file, 20 + formatLen, 4), "data");
    EXPECT_EQ(u32At(file, 24 + formatLen), file.size() - 28 - formatLen);
}

// Sets the process's soft file size limit to the given number of bytes for the lifetime of the
// object. The limit applies to every file the process writes, so keep the scope down to the
// encoder calls that are meant to hit it.
class RaisedFileSizeLimit {
  public:
    explicit RaisedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Copying the old limits keeps the hard limit as it was. An unprivileged process may move
        // its soft limit up to the hard one, so the destructor can restore it.
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~RaisedFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

  private:
    rlimit m_old{};
};

}  // namespace

TEST(EncoderWAV, NewEncoderDescribesItselfAndItsDefaultFormat) {
    EncoderWAV wav;
    EXPECT_EQ(wav.Encoder_Description(), "Wave ACM Encoder");
    EXPECT_EQ(wav.Encoder_Extension(), "wav");
    EXPECT_EQ(wav.FormatTag(), "PCM");
    EXPECT_EQ(wav.FormatID(), "44.1 kHz 16 Bit Stereo");
    EXPECT_TRUE(wav.WriteHeader());
    // With nothing open the length is -1 and not 0, because 0 is a real length: an open file
    // without a header starts there.
    EXPECT_EQ(wav.FileLength(), -1);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(0), -1);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(1), -1);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(2), 0);
}

// Pins the numbers callers see: 2 when there is nothing to close or the file cannot be opened, 7
// for a format that cannot be encoded, 8 for a negative block length.
TEST(EncoderWAV, ResultCodes) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    EncoderWAV wav;
    int32_t used = 0;
    EXPECT_EQ(wav.Encoder_EncoderClose(), 2) << "close with nothing open";
    EXPECT_EQ(wav.Encoder_EncoderInit(0, 2, path), 7);
    EXPECT_EQ(wav.Encoder_EncoderInit(44100, 0, path), 7);
    EXPECT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("missing/out.wav")), 2);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(0), -1) << "a failed open leaves the encoder closed";

    ASSERT_EQ(wav.Encoder_EncoderInit(22050, 1, path), 0);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(0), 2);
    // Metric 1 is the byte rate of the input, not of the file: 22050 Hz * 1 channel * 2 bytes =
    // 44100, while the 44100 Hz stereo file takes 176400 bytes a second.
    EXPECT_EQ(wav.Encoder_EncoderMetrics(1), 44100);
    EXPECT_EQ(wav.Encoder_EncoderMetrics(2), 0);
    // The header is counted as soon as the file is open, before any audio arrives.
    EXPECT_EQ(wav.FileLength(), 46);

    // One second of this input is 44100 bytes; the 2 extra bytes add one mono frame, for the block
    // that is longer than a second.
    const std::vector<uint8_t> second(44100 + 2, 0);
    // Preset to a value no successful call would report, so a write to it by the refused block
    // would show.
    used = -1;
    EXPECT_EQ(wav.Encoder_Encode(second.data(), -1, used), 8);
    EXPECT_EQ(used, -1) << "a refused block leaves buffer_used alone";
    EXPECT_EQ(wav.Encoder_Encode(second.data(), 44100, used), 0);
    EXPECT_EQ(used, 44100);
    EXPECT_EQ(wav.Encoder_Encode(second.data(), 44102, used), 0)
        << "more than a second is taken too";
    EXPECT_EQ(used, 44102);
    EXPECT_EQ(wav.Encoder_EncoderClose(), 0);
    EXPECT_EQ(wav.Encoder_EncoderClose(), 2);

    // Apart from the tag the fields agree with each other (44100 * 4 = 176400), so the tag is what
    // the refusal rests on.
    const WAVEFORMATEX unknown{0x1234, 2, 44100, 176400, 4, 16, 0};
    wav.SetFormat(&unknown, sizeof unknown, "x", "y");
    EXPECT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 7) << "no stream into an unknown format";
    EXPECT_EQ(wav.Encoder_EncoderMetrics(0), -1);
}

TEST(EncoderWAV, EmptyFileIsTheBare46ByteHeader) {
    TempDir dir;
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("a.wav")), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const auto file = readFile(dir.file("a.wav"));
    ASSERT_EQ(file.size(), 46u);
    expectValidHeader(file, 18);
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38.
    EXPECT_EQ(u32At(file, 4), 38u);
    EXPECT_EQ(u32At(file, 42), 0u);
    // The format block starts at offset 20, after the 12-byte RIFF head and the 8-byte chunk head.
    // The closing 0 is the extra-size field, which makes the block 18 bytes long instead of 16.
    const WAVEFORMATEX expected{1, 2, 44100, 176400, 4, 16, 0};
    EXPECT_EQ(std::memcmp(file.data() + 20, &expected, 18), 0);
}

TEST(EncoderWAV, SameFormatIsStoredUnchangedAndDecodesWithSox) {
    TempDir dir;
    // Input rate, channels and sample width match the default output format, so the audio after
    // the header can be compared byte for byte.
    const auto samples = tone(440, 44100, 2, 44100);
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("a.wav")), 0);
    ASSERT_EQ(encodeInBlocks(wav, samples), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const auto file = readFile(dir.file("a.wav"));
    expectValidHeader(file, 18);
    ASSERT_EQ(file.size(), 46 + samples.size() * 2);
    EXPECT_EQ(std::memcmp(file.data() + 46, samples.data(), samples.size() * 2), 0);
    EXPECT_EQ(decodeWithSox(dir.file("a.wav")), samples);
}

TEST(EncoderWAV, OddDataLengthsGetThePadByte) {
    TempDir dir;
    EncoderWAV wav;
    const WAVEFORMATEX eightBitMono{1, 1, 44100, 44100, 1, 8, 0};
    wav.SetFormat(&eightBitMono, sizeof eightBitMono, "8 bit", "PCM");
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 1, dir.file("odd.wav")), 0);
    // Eight-bit WAV samples are unsigned around 128, and one step is 256 of the 16-bit scale: 0
    // becomes 128, 256 becomes 129 and -256 becomes 127.
    const std::vector<int16_t> three{0, 256, -256};
    int32_t used = 0;
    ASSERT_EQ(wav.Encoder_Encode(three.data(), 6, used), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const auto file = readFile(dir.file("odd.wav"));
    // 46 header bytes, 3 audio bytes and 1 pad byte. The RIFF size counts the pad (50 - 8 = 42)
    // but the data size stays 3, so the shared header check does not fit here and decoders must
    // return 3 samples, not 4.
    ASSERT_EQ(file.size(), 50u);
    EXPECT_EQ(u32At(file, 4), 42u);
    EXPECT_EQ(u32At(file, 42), 3u);
    EXPECT_EQ((std::vector<uint8_t>(file.begin() + 46, file.end())),
              (std::vector<uint8_t>{128, 129, 127, 0}));
    EXPECT_EQ(decodeWithSox(dir.file("odd.wav")).size(), 3u);
}

TEST(EncoderWAV, InitOnAnOpenEncoderFinishesTheFirstFile) {
    TempDir dir;
    const auto samples = tone(440, 44100, 2, 4410);
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("first.wav")), 0);
    ASSERT_EQ(encodeInBlocks(wav, samples), 0);
    // The second init has to close the first file itself. It is read back before the encoder is
    // closed, so nothing later can have completed it.
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("second.wav")), 0);
    const auto first = readFile(dir.file("first.wav"));
    expectValidHeader(first, 18);
    EXPECT_EQ(first.size(), 46 + samples.size() * 2);
    // The length starts over with the new take instead of adding to the first one.
    EXPECT_EQ(wav.FileLength(), 46);
}

TEST(EncoderWAV, DestructionFinishesAnOpenFile) {
    TempDir dir;
    {
        EncoderWAV wav;
        ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("a.wav")), 0);
        ASSERT_EQ(encodeInBlocks(wav, tone(440, 44100, 2, 1000)), 0);
    }
    const auto file = readFile(dir.file("a.wav"));
    expectValidHeader(file, 18);
    EXPECT_EQ(file.size(), 46u + 4000u);
}

TEST(EncoderWAV, WithoutHeaderTheFileHoldsOnlyTheAudio) {
    TempDir dir;
    const auto samples = tone(440, 44100, 2, 3000);
    EncoderWAV wav;
    wav.setWriteHeader(false);
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("raw.pcm")), 0);
    EXPECT_EQ(wav.FileLength(), 0);
    // The header choice is fixed while a file is open. The setter must throw and leave the old
    // value standing, or the close would treat a bare audio file as one with a header.
    try {
        wav.setWriteHeader(true);
        ADD_FAILURE() << "no error raised while open";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), 90);
        EXPECT_EQ(e.description(), "Encoder already running!");
        EXPECT_EQ(e.source(), "");
    }
    EXPECT_FALSE(wav.WriteHeader());
    ASSERT_EQ(encodeInBlocks(wav, samples), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const auto file = readFile(dir.file("raw.pcm"));
    ASSERT_EQ(file.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(file.data(), samples.data(), file.size()), 0);
    wav.setWriteHeader(true);
    EXPECT_TRUE(wav.WriteHeader());
}

TEST(EncoderWAV, MonoAt22050ComesOutAs44100StereoWithTheSameTone) {
    TempDir dir;
    const std::string path = dir.file("up.wav");
    const int frames = 22050 * 3;
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(22050, 1, path), 0);
    ASSERT_EQ(encodeInBlocks(wav, tone(1000, 22050, 1, frames)), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);

    int rc = 0;
    std::string info;
    for (const char* field : {"-r", "-c", "-b"}) {
        const auto out = runCommand(std::string("soxi ") + field + " '" + path + "'", rc);
        info += std::string(out.begin(), out.end());
    }
    // Each soxi call prints one value and a newline, in the order rate, channels, bits.
    EXPECT_EQ(info, "44100\n2\n16\n");
    // Decoded samples are interleaved stereo, so half their number is the frame count: 66150 input
    // frames should give about 132300.
    const auto decoded = decodeWithSox(path);
    // The resampler's tail is flushed at close: every input frame comes out twice over.
    EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, 2.0 * frames, 4);
    const auto left = channel(decoded, 2, 0);
    const auto right = channel(decoded, 2, 1);
    EXPECT_EQ(left, right);
    // Drops 4410 frames, a tenth of a second, at each end, so that the start and stop of the
    // resampler do not disturb the pitch and peak measurements.
    const std::vector<double> steady(left.begin() + 4410, left.end() - 4410);
    EXPECT_NEAR(zeroCrossingFrequency(steady, 44100), 1000.0, 0.5);
    double peak = 0;
    for (double v : steady) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 10000, 200);
}

TEST(EncoderWAV, ShortWriteOnAFileSizeLimitReports10AndKeepsAValidFile) {
    TempDir dir;
    const std::string path = dir.file("full.wav");
    const auto samples = tone(440, 44100, 2, 10240);  // four 10240-byte blocks
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 0);
    {
        // The limit cuts the first block after 10003 audio bytes. That is 2500 whole frames, or
        // 10000 bytes, and 3 bytes of a broken frame that must be taken off again to keep the
        // channels aligned.
        RaisedFileSizeLimit limit(46 + 10003);
        int32_t used = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
        EXPECT_EQ(wav.Encoder_Encode(bytes, 10240, used), 10);
        EXPECT_EQ(wav.FileLength(), 46 + 10000)
            << "the whole frames written stay, the cut one goes";
        // Only 3 bytes of room are left, less than one frame, so the next block fails in the same
        // way and adds nothing.
        EXPECT_EQ(wav.Encoder_Encode(bytes + 10240, 10240, used), 10);
        EXPECT_EQ(wav.Encoder_EncoderMetrics(1), 176400) << "the encoder stays open";
        // Close runs while the limit still holds: finishing the header rewrites bytes inside the
        // file and needs no room at its end.
        EXPECT_EQ(wav.Encoder_EncoderClose(), 0);
    }
    const auto file = readFile(path);
    ASSERT_EQ(file.size(), 46u + 10000u);
    expectValidHeader(file, 18);
    EXPECT_EQ(decodeWithSox(path).size(), 5000u);
}

// At the largest file the take goes on in continuation files that sort after
// it, each a WAV of whole frames with its own header; the audio runs on
// across each join, and the encoder counts the whole take.
TEST(EncoderWAV, PastTheLargestFileTheTakeGoesOnInContinuationFiles) {
    TempDir dir;
    const std::string path = dir.file("big.wav");
    const auto samples = tone(440, 44100, 2, 10240);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    EncoderWAV wav;
    // Room for 15003 audio bytes holds 3750 whole frames, 15000 bytes. The second block, bytes
    // 10240 to 20480, is therefore split 4760 to 5480 between the first two files, and the third
    // block is split again at byte 30000.
    wav.setMaxFileSize(46 + 15003);
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 0);
    int32_t used = 0;
    for (int block = 0; block < 4; ++block)
        ASSERT_EQ(wav.Encoder_Encode(bytes + block * 10240, 10240, used), 0) << "block " << block;
    // The length covers all three files with their headers, and not just the one being written.
    EXPECT_EQ(wav.FileLength(), 3 * 46 + 40960);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);

    const std::vector<std::string> parts = {path, dir.file("big.wav.002.wav"),
                                            dir.file("big.wav.003.wav")};
    EXPECT_EQ(wav.Take().files(), parts);
    EXPECT_FALSE(PosixFile::exists(dir.file("big.wav.004.wav")));
    std::vector<std::string> sorted = parts;
    // The first name is a prefix of the others and so sorts first; the zero-padded numbers keep
    // the rest in order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, parts) << "the parts sort in the order of the take";
    const size_t sizes[3] = {15000, 15000, 40960 - 30000};
    std::vector<int16_t> joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto file = readFile(parts[i]);
        ASSERT_EQ(file.size(), 46u + sizes[i]) << parts[i];
        expectValidHeader(file, 18);
        const auto decoded = decodeWithSox(parts[i]);
        EXPECT_EQ(decodeWithFfmpeg(parts[i]), decoded) << parts[i];
        joined.insert(joined.end(), decoded.begin(), decoded.end());
    }
    // 40960 bytes are 20480 samples. Equality over the joined parts shows that no frame is lost,
    // doubled or split at a join.
    EXPECT_EQ(joined, std::vector<int16_t>(samples.begin(), samples.begin() + 40960 / 2));
    EXPECT_FALSE(PosixFile::exists(path + ".recording"));
}

// A kill or crash at any moment leaves a file that decoders read to the last
// block written; the sizes are kept in place without moving the write position.
TEST(EncoderWAV, TheFileReadsToItsLastBlockAtEveryMomentOfTheRecording) {
    TempDir dir;
    const std::string path = dir.file("rec.wav");
    const auto samples = tone(440, 44100, 2, 3 * 2560);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    EncoderWAV wav;
    ASSERT_EQ(wav.Encoder_EncoderInit(44100, 2, path), 0);
    const std::string copy = dir.file("left-behind.wav");
    // The copy is taken while the encoder is still open and stands for the file a kill would leave
    // at this moment.
    writeFile(copy, readFile(path));
    EXPECT_EQ(decodeWithSox(copy).size(), 0u);
    EXPECT_EQ(readFile(copy).size(), 46u) << "a valid empty file from the start";
    for (int block = 1; block <= 3; ++block) {
        int32_t used = 0;
        ASSERT_EQ(wav.Encoder_Encode(bytes + (block - 1) * 10240, 10240, used), 0);
        const auto bytesNow = readFile(path);
        writeFile(copy, bytesNow);
        // The sizes must already match the file after every block, without waiting for close. Both
        // decoders then have to return exactly the audio so far: 10240 bytes, or 5120 samples, per
        // block.
        const StatedSizes sizes = statedSizes(bytesNow);
        EXPECT_EQ(sizes.riff, bytesNow.size() - 8) << "after block " << block;
        ASSERT_NE(sizes.dataChunk, 0u);
        EXPECT_EQ(sizes.data, bytesNow.size() - sizes.dataChunk - 8) << "after block " << block;
        const std::vector<int16_t> sofar(samples.begin(), samples.begin() + block * 5120);
        EXPECT_EQ(decodeWithSox(copy), sofar) << "after block " << block;
        EXPECT_EQ(decodeWithFfmpeg(copy), sofar) << "after block " << block;
    }
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    const auto file = readFile(path);
    expectValidHeader(file, 18);
    EXPECT_EQ(decodeWithSox(path), samples);
}

// One writer per file: a second open of the same file is refused before it
// can truncate it, and the file is free again once the first is closed.
TEST(EncoderWAV, ASecondWriterIsRefusedAndTheFirstFileIsKept) {
    TempDir dir;
    const std::string path = dir.file("rec.wav");
    const auto samples = tone(440, 44100, 2, 2560);
    EncoderWAV first, second;
    ASSERT_EQ(first.Encoder_EncoderInit(44100, 2, path), 0);
    ASSERT_EQ(encodeInBlocks(first, samples), 0);
    EXPECT_EQ(second.Encoder_EncoderInit(44100, 2, path), 2);
    EXPECT_EQ(second.FileLength(), -1);
    EXPECT_EQ(readFile(path).size(), 46u + 10240u) << "the refused open truncated nothing";
    // The first writer goes on after the refusal, and its second 10240 bytes must land behind the
    // first, hence twice the samples at the end.
    ASSERT_EQ(encodeInBlocks(first, samples), 0);
    ASSERT_EQ(first.Encoder_EncoderClose(), 0);
    EXPECT_EQ(decodeWithSox(path).size(), 2 * samples.size());
    EXPECT_EQ(second.Encoder_EncoderInit(44100, 2, path), 2) << "held until the take is released";
    // Close finishes the file but the take keeps its hold on the name. Only release, or the end of
    // the encoder as in the killed-run test, frees it for another writer.
    first.Take().release();
    EXPECT_EQ(second.Encoder_EncoderInit(44100, 2, path), 0);
}

// A take that did not end through Encoder_EncoderClose (the program was
// killed) is moved aside under its last-write time before its name is
// written again; a file another writer holds is not.
TEST(EncoderWAV, ATakeLeftOpenByAKilledRunIsMovedAsideBeforeTheNameIsWrittenAgain) {
    TempDir dir;
    const std::string path = dir.file("rec.wav");
    const auto samples = tone(440, 44100, 2, 2560);
    const std::time_t modified = 1700000000;  // 2023-11-14 22:13:20 UTC
    std::tm local{};
    // The name of the kept take uses local time, so the expected name is built with localtime_r
    // and the test does not depend on the time zone.
    localtime_r(&modified, &local);
    char name[64];
    std::strftime(name, sizeof name, "rec-%Y%m%d-%H%M%S.wav", &local);
    const std::string aside = dir.file(name);

    {
        EncoderWAV killed;
        ASSERT_EQ(killed.Encoder_EncoderInit(44100, 2, path), 0);
        ASSERT_EQ(encodeInBlocks(killed, samples), 0);
        ASSERT_TRUE(PosixFile::exists(path + ".recording"));
        // Keeps the bytes of the unfinished file, both to show that the refused open changed
        // nothing and to put them back after the close below.
        const std::vector<uint8_t> take = readFile(path);
        EncoderWAV second;
        EXPECT_EQ(second.Encoder_EncoderInit(44100, 2, path), 2) << "another writer still holds it";
        EXPECT_EQ(second.Take().keptUnfinished(), "");
        EXPECT_EQ(readFile(path), take);
        // What a kill leaves: the file as written so far beside its marker, no lock.
        ASSERT_EQ(killed.Encoder_EncoderClose(), 0);
        writeFile(path, take);
        // Close removes the marker, so an empty one is put back by hand; its presence is what
        // tells the next open that the take did not end properly.
        writeFile(path + ".recording", {});
        // Sets access and modification time together. This has to follow the writeFile calls,
        // which would stamp the file with the present time and change the name it is moved to.
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    {
        // By now both earlier encoders are destroyed. Were the first still alive, its closed take
        // would hold the name and this open would return 2.
        EncoderWAV next;
        ASSERT_EQ(next.Encoder_EncoderInit(44100, 2, path), 0);
        EXPECT_EQ(next.Take().keptUnfinished(), aside);
        EXPECT_EQ(decodeWithSox(aside), samples);
        EXPECT_EQ(next.FileLength(), 46);
        ASSERT_EQ(next.Encoder_EncoderClose(), 0);
        EXPECT_FALSE(PosixFile::exists(path + ".recording")) << "a closed take leaves no marker";
    }

    // A finished take is moved aside too, but not reported as unfinished.
    EncoderWAV again;
    ASSERT_EQ(again.Encoder_EncoderInit(44100, 2, path), 0);
    // The finished take here is the empty one of the block above, hence the 46 bytes. It is
    // reported through moved() alone, and keptUnfinished() stays empty because no marker was left.
    EXPECT_EQ(again.Take().keptUnfinished(), "");
    EXPECT_FALSE(again.Take().moved().wav.empty());
    EXPECT_EQ(readFile(again.Take().moved().wav).size(), 46u);
    EXPECT_TRUE(PosixFile::exists(path + ".recording"));
    ASSERT_EQ(again.Encoder_EncoderClose(), 0);
    EXPECT_EQ(readFile(aside).size(), 46u + samples.size() * 2) << "the kept take stays as it was";
}

// A link planted under the output's name is refused, its target untouched.
TEST(EncoderWAV, AnOutputThatIsASymbolicLinkIsRefused) {
    TempDir dir;
    writeFile(dir.file("precious"), {1, 2, 3});
    ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("rec.wav").c_str()), 0);
    EncoderWAV wav;
    // Following the link would truncate the file behind it, so the open must fail before anything
    // is written.
    EXPECT_EQ(wav.Encoder_EncoderInit(44100, 2, dir.file("rec.wav")), 2);
    EXPECT_EQ(readFile(dir.file("precious")), (std::vector<uint8_t>{1, 2, 3}));
}

// At a low rate a 10240-byte capture buffer holds more than a second; all of
// it reaches the file.
TEST(EncoderWAV, BuffersLongerThanASecondAreWrittenWhole) {
    TempDir dir;
    const std::string path = dir.file("low.wav");
    EncoderWAV wav;
    // The output is set to the input's own format, so the samples pass unconverted and can be
    // compared exactly. At 8000 bytes a second each 10240-byte block lasts 1.28 seconds.
    wav.SetPCMFormat(4000, 1, "", "");
    ASSERT_EQ(wav.Encoder_EncoderInit(4000, 1, path), 0);
    const auto samples = tone(300, 4000, 1, 3 * 5120);
    ASSERT_EQ(encodeInBlocks(wav, samples), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    EXPECT_EQ(decodeWithSox(path), samples);

    // The same long blocks again, now through the resampler, where each grows by 44100 / 4000.
    // 15360 input frames should give about 169344, and the 100 frames of slack are far less than a
    // cut block would cost.
    wav.SetPCMFormat(44100, 2, "", "");
    ASSERT_EQ(wav.Encoder_EncoderInit(4000, 1, path), 0);
    ASSERT_EQ(encodeInBlocks(wav, samples), 0);
    ASSERT_EQ(wav.Encoder_EncoderClose(), 0);
    EXPECT_NEAR(static_cast<double>(decodeWithSox(path).size()) / 2,
                samples.size() * 44100.0 / 4000, 100.0);
}
