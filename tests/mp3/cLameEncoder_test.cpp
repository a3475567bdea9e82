/*
 * Tests the encoder from two sides. One group runs the real library from programLoader() on
 * generated WAV files and judges the MP3 with outside decoders, its raw bytes and the progress
 * events. The other swaps the library for functions that obey g_script and log their calls there,
 * so call order, error mapping and missing exports can be forced. The fake tests start from a
 * fresh g_script, filled in before Encode runs. In both groups the path setters silently keep
 * their old value for an unsuitable path, so files must exist or be gone before they are called.
 */
#include "mp3/cLameEncoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Decoders.h"
#include "ProgramLoader.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "fakes/FakeSharedLibraryLoader.h"
#include "mp3/cLameEncoderVersion.h"
#include "mp3/cWavReader.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"
#include "platform/posix/AppInfo.h"

namespace {

using Event = std::tuple<int64_t, int64_t, bool>;

// Runs action and returns the error it raised; fails the test when none.
RaisedError raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const RaisedError& error) {
        return error;
    }
    ADD_FAILURE() << "no error raised";
    return RaisedError(0, "", "");
}

// Builds the source text an error is expected to carry: the program's base name, a dot and the
// given word.
std::string source(const char* word) { return AppInfo::baseName() + "." + word; }

// Reads by byte offset through memcpy, because a field's offset need not suit the alignment of
// uint32_t. A width below 4 leaves the remaining bytes zero, which gives the right number on a
// little-endian machine; the width must not exceed 4.
uint32_t fieldAt(const BE_CONFIG& config, size_t offset, size_t width = 4) {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&config) + offset, width);
    return value;
}

// Dominant frequency of one channel by counting rising zero crossings, Hz.
double toneFrequency(const std::vector<int16_t>& samples, double rate) {
    // Samples are interleaved stereo, so stepping by 2 stays on the first channel and i / 2 is the
    // frame number. At 44100 Hz a 1000 Hz tone rises through zero about every 44.1 frames.
    size_t crossings = 0, first = 0, last = 0;
    for (size_t i = 2; i < samples.size(); i += 2) {
        if (samples[i - 2] < 0 && samples[i] >= 0) {
            if (crossings++ == 0) first = i / 2;
            last = i / 2;
        }
    }
    // A number n of crossings encloses n - 1 periods, hence the subtraction. Fewer than two
    // enclose none, and returning 0 also avoids dividing by a zero distance.
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

// Part of the decoded signal's energy that differs from the original.
double residual(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
    // Squared error divided by squared signal: 0 for identical samples, 1 when the decoded side is
    // silent. The original must not be silent, as its energy is the divisor. The sums stop at the
    // shorter input, so a difference in length has to be checked separately.
    double signal = 0, error = 0;
    for (size_t i = 0; i < original.size() && i < decoded.size(); ++i) {
        signal += double(original[i]) * original[i];
        error += (double(original[i]) - decoded[i]) * (double(original[i]) - decoded[i]);
    }
    return error / signal;
}

// Gives each test a real encoder with a directory of its own and a record of its progress events.
// The encoder is declared after dir and is therefore destroyed before it.
struct EncoderTest : ::testing::Test {
    TempDir dir;
    cLameEncoder encoder{programLoader()};
    std::vector<Event> events;

    void SetUp() override {
        // Replaces the preset set at construction, LQP_R3MIX, whose bitrate varies, so that tests
        // which rely on the file's size or bitrate have a constant one.
        encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
        // Stores cancel as the encoder passed it in, before a handler has touched it; expected
        // events therefore carry false even in tests that go on to cancel.
        encoder.Progress = [this](int64_t done, int64_t total, bool& cancel) {
            events.emplace_back(done, total, cancel);
        };
    }

    // Converts bytes written as in.wav into out.mp3.
    std::string convert(const std::string& bytes) {
        // The WAV has to be on disk before setWavFile, which ignores a path without a file. A test
        // that converts twice must remove out.mp3 in between, since an existing output is not
        // accepted.
        wav::write(dir.file("in.wav"), bytes);
        encoder.setWavFile(dir.file("in.wav"));
        encoder.setMp3File(dir.file("out.mp3"));
        encoder.Encode();
        return dir.file("out.mp3");
    }
};

TEST(cLameEncoderRecord, ConstructionValuesAtTheirOffsetsAndPresetChangesOnlyItsField) {
    cLameEncoder encoder(programLoader());
    const BE_CONFIG& config = encoder.configRecord();
    // The record is handed to the library as raw memory, so its size and offsets are a binary
    // contract. Offset 8 repeats the size, 331, inside the record itself.
    EXPECT_EQ(sizeof config, 331u);
    const std::vector<std::pair<size_t, uint32_t>> fields = {
        {0, 256}, {4, 1},  {8, 331}, {12, 44100}, {16, 0}, {20, 1}, {24, 32}, {28, 0},
        {32, 4},  {36, 1}, {40, 0},  {44, 0},     {48, 0}, {52, 0}, {56, 0},  {60, 1},
        {64, 1},  {68, 0}, {72, 0},  {76, 0},     {80, 0}, {84, 1}, {88, 0}};
    for (const auto& [offset, value] : fields)
        EXPECT_EQ(fieldAt(config, offset), value) << "offset " << offset;
    EXPECT_EQ(fieldAt(config, 92, 2), 0u);
    // Stops at the first byte that is not zero; going on could report up to 237 failures for one
    // shifted field.
    for (size_t i = 94; i < 331; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&config)[i], 0) << i;

    // A byte copy taken first, because config is a reference and shows the new preset at once. The
    // two comparisons cover bytes 0 to 31 and 36 to 330, which leaves out just the four bytes of
    // the preset at offset 32.
    BE_CONFIG before;
    std::memcpy(&before, &config, sizeof before);
    encoder.setEncodingPreset(0);
    EXPECT_EQ(encoder.EncodingPreset(), 0);
    EXPECT_EQ(fieldAt(config, 32), 0u);
    EXPECT_EQ(std::memcmp(&before, &config, 32), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&before) + 36,
                          reinterpret_cast<const uint8_t*>(&config) + 36, 331 - 36),
              0);
}

TEST(cLameEncoderPaths, WavFileMustExistAndMp3FileMustNot) {
    TempDir dir;
    wav::write(dir.file("a.wav"), "x");
    wav::write(dir.file("taken.mp3"), "y");
    cLameEncoder encoder(programLoader());
    // The first path is accepted; the next two, a missing file and a directory, are dropped
    // without an error. The getter must therefore still return the first.
    encoder.setWavFile(dir.file("a.wav"));
    encoder.setWavFile(dir.file("missing.wav"));
    encoder.setWavFile(dir.path());
    EXPECT_EQ(encoder.WavFile(), dir.file("a.wav"));
    encoder.setMp3File(dir.file("new.mp3"));
    encoder.setMp3File(dir.file("taken.mp3"));
    EXPECT_EQ(encoder.Mp3File(), dir.file("new.mp3"));
}

TEST_F(EncoderTest, ToneDecodesToTheSameToneAndLengthInFfmpegAndMpg123) {
    // 88977 frames are 77 chunks of 1152 and a rest of 273, so the input ends in a partial chunk.
    // The decoders must nevertheless return exactly this many frames, without the encoder's delay
    // or padding.
    const size_t frames = 44100 * 2 + 777;
    const auto tone = wav::tone(frames, 1000.0, 44100);
    const std::string mp3 = convert(wav::stereo16(tone));

    EXPECT_EQ(decoders::probe(mp3, "sample_rate"), "44100");
    EXPECT_EQ(decoders::probe(mp3, "channels"), "2");
    EXPECT_EQ(decoders::probe(mp3, "bit_rate"), "32000");
    for (const auto& decoded : {decoders::ffmpeg(mp3), decoders::mpg123(mp3)}) {
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.messages, "");
        EXPECT_EQ(decoded.frames(), frames);
        // Also catches misalignment, not just coding loss: shifting a 1000 Hz sine by two frames
        // at 44100 Hz would by itself give about 0.08.
        EXPECT_LT(residual(tone, decoded.samples), 0.05);
    }
    const std::string bytes = wav::read(mp3);
    ASSERT_GT(bytes.size(), 4u);
    // MPEG-1 Layer III, 44100 Hz, joint stereo, no CRC.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFB);
    // The mask picks the two sampling rate bits, 0 for 44100 Hz in MPEG-1. The top two bits of the
    // next byte are the channel mode, where 1 is joint stereo.
    EXPECT_EQ(static_cast<uint8_t>(bytes[2]) & 0x0C, 0x00);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]) >> 6, 1);
}

// CRC-16 of the LAME tag (polynomial 0x8005, reflected, initial 0), bit by bit.
uint16_t tagCrc(const std::string& bytes, size_t begin, size_t end) {
    // 0xA001 is 0x8005 with its bits mirrored, which is why the register shifts right. The range
    // excludes end. A single byte 0x01 goes through 0xA001, 0xF001 and so on to 0xC0C1 after its
    // eight steps.
    uint16_t crc = 0;
    for (size_t i = begin; i < end; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// Reads a big-endian number of up to 4 bytes, so 0x01 0x02 gives 258. The cast to an unsigned byte
// keeps values from 0x80 up from being sign-extended over the bytes already gathered.
uint32_t big(const std::string& bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// No decoder checks the tag's checksums, so the test does, with a reference that
// lame(1)'s own Info frame (at 128 kbit/s, where it fits) validates first.
TEST_F(EncoderTest, InfoFrameCarriesTheFileSizeAndValidChecksums) {
    wav::write(dir.file("in.wav"), wav::stereo16(wav::tone(30000, 500.0, 44100)));
    ASSERT_EQ(decoders::run("lame --quiet -b 128 --cbr '" + dir.file("in.wav") + "' '" +
                            dir.file("lame.mp3") + "'"),
              0);
    const std::string lame = wav::read(dir.file("lame.mp3"));
    // The tag starts at 36 because the 4-byte frame header and the 32 bytes of side information of
    // MPEG-1 stereo come first.
    ASSERT_EQ(lame.substr(36, 4), "Info");
    // ASSERT, so that a mistake in tagCrc or in the offsets ends the test here and is not blamed
    // on the encoder's output.
    ASSERT_EQ(tagCrc(lame, 0, 190), big(lame, 190, 2));

    encoder.setWavFile(dir.file("in.wav"));
    encoder.setMp3File(dir.file("out.mp3"));
    encoder.Encode();
    const std::string ours = wav::read(dir.file("out.mp3"));
    // A frame at 32 kbit/s and 44100 Hz has 144 * 32000 / 44100, so 104 bytes, too few for a tag
    // that reaches byte 192. The Info frame is therefore longer than the audio frames, and the
    // audio begins at 208.
    ASSERT_GT(ours.size(), 208u);
    EXPECT_EQ(ours.substr(36, 4), "Info");
    EXPECT_EQ(ours.substr(156, 4), "LAME");
    // Both size fields, at 48 and at 184, must name the whole file, Info frame included.
    EXPECT_EQ(big(ours, 48, 4), ours.size());
    EXPECT_EQ(big(ours, 184, 4), ours.size());
    // This checksum covers bytes 0 to 189, among them the audio checksum at 188. Whoever writes
    // the tag must fill in the audio checksum first.
    EXPECT_EQ(tagCrc(ours, 0, 190), big(ours, 190, 2));
    EXPECT_EQ(tagCrc(ours, 208, ours.size()), big(ours, 188, 2));
}

TEST_F(EncoderTest, ConstructionPresetGivesVariableBitrateOfTheExactLength) {
    // A separate encoder, because SetUp has already changed the preset of the fixture's one.
    cLameEncoder variable(programLoader());
    ASSERT_EQ(variable.EncodingPreset(), LQP_R3MIX);
    // 44105 frames are 38 chunks of 1152 and 329 more, so the exact length is tested on a partial
    // last chunk at a variable bitrate too.
    const size_t frames = 44100 + 5;
    wav::write(dir.file("in.wav"), wav::stereo16(wav::tone(frames, 1000.0, 44100)));
    variable.setWavFile(dir.file("in.wav"));
    variable.setMp3File(dir.file("out.mp3"));
    variable.Encode();
    for (const auto& decoded :
         {decoders::ffmpeg(dir.file("out.mp3")), decoders::mpg123(dir.file("out.mp3"))}) {
        EXPECT_EQ(decoded.messages, "");
        EXPECT_EQ(decoded.frames(), frames);
    }
}

TEST_F(EncoderTest, WholeMultipleOfTheChunkEncodesTheLastChunkAfterTheLoop) {
    // Short files draw a misdetection warning from ffmpeg, so 10 chunks.
    const int32_t chunks = 10;
    const std::string mp3 = convert(wav::stereo16(wav::tone(chunks * 1152, 440.0, 44100)));
    std::vector<Event> expected;
    // Progress counts 16-bit values, two a frame, so a chunk of 1152 frames adds 2304 and the
    // tenth event reads 23040 of 23040. Comparing the whole list also catches a missing or
    // repeated last event.
    for (int32_t i = 1; i <= chunks; ++i) expected.emplace_back(i * 2304, chunks * 2304, false);
    EXPECT_EQ(events, expected);
    const auto decoded = decoders::ffmpeg(mp3);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoded.frames(), chunks * 1152u);
}

// A take kept in several files converts as one recording: byte for byte what
// the one-thread conversion of their audio joined gives, wherever the cuts
// fall (inside a chunk, a single frame); a file at another rate is refused
// and leaves no MP3.
TEST_F(EncoderTest, ATakeInSeveralFilesConvertsAsTheirAudioJoined) {
    const std::vector<int16_t> all = wav::tone(40000, 997.0, 44100);
    // Neighbouring numbers bound one file, which gives files of 7000, 1 and 32999 frames. As 7000
    // is 6 * 1152 + 88, the first cut falls 88 frames into the seventh chunk, and that chunk draws
    // on all three files.
    const size_t cuts[] = {0, 7000, 7001, 40000};  // frames
    std::vector<std::string> parts;
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        parts.push_back(dir.file("part" + std::to_string(i) + ".wav"));
        // Cuts count frames while the vector holds two samples for each, hence the factor 2;
        // without it a cut could split a left and right pair.
        wav::write(parts.back(), wav::stereo16(std::vector<int16_t>(
                                     all.begin() + cuts[i] * 2, all.begin() + cuts[i + 1] * 2)));
    }
    encoder.setThreads(1);
    const std::string joined = wav::read(convert(wav::stereo16(all)));

    cLameEncoder take(programLoader());
    // The preset must match that of the joined conversion, or the byte comparison would fail for
    // the wrong reason. The thread count is left at its default on purpose, as the result must not
    // depend on it.
    take.setEncodingPreset(LQP_NORMAL_QUALITY);
    take.setMp3File(dir.file("take.mp3"));
    take.EncodeFiles(parts);
    EXPECT_EQ(wav::read(dir.file("take.mp3")), joined);
    const auto decoded = decoders::mpg123(dir.file("take.mp3"));
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoded.frames(), 40000u);

    // Overwrites the middle file and leaves the first at 44100 Hz, so the rate clash lies between
    // files that are each readable alone.
    wav::write(parts[1], wav::stereo16(wav::tone(1, 997.0, 22050), 22050));
    cLameEncoder mixed(programLoader());
    mixed.setMp3File(dir.file("mixed.mp3"));
    EXPECT_EQ(raised([&] { mixed.EncodeFiles(parts); }).number(), 29673);
    EXPECT_FALSE(PosixFile::exists(dir.file("mixed.mp3")));
    EXPECT_FALSE(PosixFile::exists(dir.file("mixed.mp3.part")));
}

// The MP3 is written beside its target and takes the target's name only when
// complete: a leftover of a killed run is cleared, a link planted under the
// temporary name is replaced, not written through.
TEST_F(EncoderTest, TheMp3TakesItsNameOnlyWhenComplete) {
    const std::string part = dir.file("out.mp3.part");
    for (const char* leftover : {"file", "link"}) {
        // The first pass leaves a finished out.mp3, which the handler below would take for a file
        // placed too early.
        std::remove(dir.file("out.mp3").c_str());
        std::remove(part.c_str());
        wav::write(dir.file("precious"), "keep");
        // 100000 bytes are far more than the MP3 needs: one second at 32 kbit/s is about 4000.
        // Leftover bytes not cleared would therefore trail the new audio.
        if (std::string(leftover) == "file")
            wav::write(part, std::string(100000, 'x'));
        else
            ASSERT_EQ(::symlink(dir.file("precious").c_str(), part.c_str()), 0);
        bool placedEarly = false;
        // Looks at the disk during the conversion, at each event: the final name must still be
        // free and the temporary one must be a file. The flag stays set once a single event has
        // seen otherwise.
        encoder.Progress = [&](int64_t, int64_t, bool&) {
            placedEarly =
                placedEarly || PosixFile::exists(dir.file("out.mp3")) || !PosixFile::isFile(part);
        };
        const std::string mp3 = convert(wav::stereo16(wav::tone(44100, 440.0, 44100)));
        EXPECT_FALSE(placedEarly) << leftover;
        EXPECT_FALSE(PosixFile::exists(part)) << leftover;
        EXPECT_EQ(decoders::ffmpeg(mp3).frames(), 44100u) << leftover;
        EXPECT_EQ(wav::read(dir.file("precious")), "keep") << leftover;
    }
}

// A conversion that fails part-way leaves no MP3 under either name.
TEST_F(EncoderTest, AShortWriteLeavesNoPartialMp3) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Written before the limit is lowered, since the WAV itself takes about 3.5 MB. Its 20 seconds
    // make roughly 80000 bytes of MP3, well past the 20000 allowed, so the failure comes in the
    // middle of the conversion.
    wav::write(dir.file("in.wav"), wav::stereo16(wav::tone(44100 * 20, 440.0, 44100)));
    encoder.setWavFile(dir.file("in.wav"));
    encoder.setMp3File(dir.file("out.mp3"));
    rlimit limited = old;
    // Lowers just the soft limit; the hard one stays, so the process can raise it again without
    // privileges.
    limited.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RaisedError error = raised([&] { encoder.Encode(); });
    // Restored before the checks, because the limit holds for the whole process and would hit
    // later tests. This line is reached after a failed conversion because raised() catches the
    // error.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(error.number(), 29875);
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3.part")));
}

// Counts past 2^31 values: a sparse file of 5 GiB of data costs no disk, and
// the first event, which cancels, tells the whole length.
TEST_F(EncoderTest, ProgressCountsPast32Bits) {
    // 5 GiB are 5368709120 bytes or 2684354560 values of 16 bits, above the 2147483647 that a
    // signed 32-bit count can hold.
    const int64_t dataBytes = 5LL << 30;
    const std::string path = dir.file("in.wav");
    std::string head = wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "", 0));
    // The data chunk is empty, so the last four bytes of head are its size field.
    head.replace(head.size() - 4, 4, wav::le32(0xFFFFFFFFu));  // more than a size field holds
    wav::write(path, head);
    // Extending a file this way leaves a hole that reads as zeros, so the encoder sees silence.
    // The header length is added to keep the data at exactly dataBytes.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + dataBytes)), 0);
    encoder.Progress = [this](int64_t done, int64_t total, bool& cancel) {
        events.emplace_back(done, total, cancel);
        cancel = true;
    };
    encoder.setWavFile(path);
    encoder.setMp3File(dir.file("out.mp3"));
    // On one thread and in segments alike: the first event cancels, and it
    // tells the whole length.
    for (const int threads : {1, 2}) {
        events.clear();
        encoder.setThreads(threads);
        encoder.Encode();
        ASSERT_EQ(events.size(), 1u) << threads << " threads";
        EXPECT_EQ(std::get<1>(events[0]), dataBytes / 2) << threads << " threads";
        // Just above zero is required, as the amount done at the first event may differ between
        // one thread and segments. A cancelled Encode returns normally and leaves the name free
        // for the next pass.
        EXPECT_GT(std::get<0>(events[0]), 0) << threads << " threads";
        EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
        EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3.part")));
    }
}

// A 16-bit stereo file of more than 2^31 frames (over 8 GiB of data) in a
// sparse file, its header left unfinished as a streaming writer leaves it.
std::string sparsePcm(const TempDir& dir, int64_t dataBytes) {
    const std::string path = dir.file("sparse.wav");
    std::string head = wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "", 0));
    head.replace(head.size() - 4, 4, wav::le32(0xFFFFFFFFu));
    wav::write(path, head);
    // EXPECT instead of ASSERT, because a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + dataBytes)), 0);
    return path;
}

// The conversion on one thread, its input started at a frame of the test's choosing,
// so that its count passes 2^31 values without encoding hours of audio.
struct EncoderStartingAt : cLameEncoder {
    EncoderStartingAt() : cLameEncoder(programLoader()) {}
    // Counted in frames, not values, and read when the reader is created, so it must be set before
    // Encode.
    int64_t firstFrame = 0;
    std::unique_ptr<WavBlockReader> CreateReader() const override {
        auto reader = cLameEncoder::CreateReader();
        // The cast to a reference throws std::bad_cast if the base class picked another kind of
        // reader, so an input that does not suit this trick fails loudly.
        dynamic_cast<cWavReader&>(*reader).SeekAbsolute(firstFrame);
        return reader;
    }
};

TEST(cLameEncoderLongInput, OneThreadsProgressCountsOnPast2To31Values) {
    TempDir dir;
    const int64_t frames = (int64_t{1} << 31) + 4410;
    EncoderStartingAt encoder;
    encoder.setThreads(1);
    // 2^30 frames are 2^31 values. Starting ten chunks earlier makes the tenth event land on
    // exactly 2^31, the first count that a signed 32-bit integer cannot hold, with further events
    // beyond it.
    encoder.firstFrame = (int64_t{1} << 30) - 10 * 1152;
    encoder.setWavFile(sparsePcm(dir, frames * 4));
    encoder.setMp3File(dir.file("out.mp3"));
    std::vector<int64_t> done;
    encoder.Progress = [&](int64_t samples, int64_t total, bool& cancel) {
        // The total stays that of the whole file, although the reader skipped its first part.
        EXPECT_EQ(total, frames * 2);
        done.push_back(samples);
        cancel = done.size() == 21;  // 10 chunks past 2^31 values
    };
    encoder.Encode();
    // Exactly 21 events also shows that the cancellation took effect before another chunk was
    // reported.
    ASSERT_EQ(done.size(), 21u);
    EXPECT_GT(done.back(), int64_t{1} << 31);
    // One chunk of 1152 frames an event, counted from the frame the input started at.
    for (size_t i = 0; i < done.size(); ++i)
        ASSERT_EQ(done[i], (encoder.firstFrame + 1152 * int64_t(i + 1)) * 2) << "event " << i;
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
}

// More than 2^31 frames through libsndfile: a sparse RF64 file of 16-bit mono,
// converted on one thread and on several (the decoding cannot seek, so it
// runs on one), each cancelled at its first event.
TEST(cLameEncoderLongInput, LibsndfilesDecodingCountsPast2To31Frames) {
    TempDir dir;
    const int64_t frames = (int64_t{1} << 31) + 44100;
    const std::string path = dir.file("long.wav");
    const std::string format = wav::fmt(1, 44100, 16, 16);
    // Low half first, each half little-endian; the cast to uint32_t keeps the lower 32 bits of
    // what it is given.
    const auto le64 = [](int64_t v) {
        return wav::le32(static_cast<uint32_t>(v)) + wav::le32(static_cast<uint32_t>(v >> 32));
    };
    // Needed before head exists, because the ds64 chunk stores a size that includes the header.
    // The terms are the 12-byte opening, the ds64 chunk header and its 28-byte body, the format
    // chunk and the data chunk header.
    const int64_t headBytes = 12 + 8 + 28 + static_cast<int64_t>(format.size()) + 8;
    // RF64 puts 0xFFFFFFFF in the 32-bit size fields and the real values in ds64: file size less
    // 8, data bytes and frame count, then an empty table. One mono frame is 2 bytes, hence frames
    // * 2.
    const std::string head = "RF64" + wav::le32(0xFFFFFFFFu) + "WAVE" + "ds64" + wav::le32(28) +
                             le64(headBytes - 8 + frames * 2) + le64(frames * 2) + le64(frames) +
                             wav::le32(0) + format + "data" + wav::le32(0xFFFFFFFFu);
    // Checks the hand-counted length against the string built, as a mismatch would make the sizes
    // inside ds64 wrong.
    ASSERT_EQ(static_cast<int64_t>(head.size()), headBytes);
    wav::write(path, head);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(headBytes + frames * 2)), 0);

    for (const int threads : {1, 4}) {
        cLameEncoder encoder(programLoader());
        encoder.setThreads(threads);
        encoder.setWavFile(path);
        encoder.setMp3File(dir.file("out.mp3"));
        std::vector<Event> events;
        encoder.Progress = [&](int64_t samples, int64_t total, bool& cancel) {
            events.emplace_back(samples, total, cancel);
            cancel = true;
        };
        encoder.Encode();
        // The input is mono, yet progress counts two values a frame as for stereo: 1152 frames
        // give 2304, and the total is frames * 2. The thread count makes no difference to this
        // first event.
        EXPECT_EQ(events, (std::vector<Event>{{2304, frames * 2, false}})) << threads;
        EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
        EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3.part")));
    }
}

TEST_F(EncoderTest, CancelAtTheFirstEventDeletesTheOutput) {
    encoder.Progress = [this](int64_t done, int64_t total, bool& cancel) {
        events.emplace_back(done, total, cancel);
        cancel = true;
    };
    const std::string mp3 = convert(wav::stereo16(wav::tone(44100, 440.0, 44100)));
    // 44100 stereo frames are 88200 values. A single event shows that nothing was encoded after
    // the cancel, and convert returning shows that cancelling raises no error.
    EXPECT_EQ(events, (std::vector<Event>{{2304, 88200, false}}));
    EXPECT_FALSE(PosixFile::exists(mp3));
}

TEST_F(EncoderTest, FileAt48000HzKeepsItsSpeed) {
    const size_t frames = 48000 * 2;
    const std::string mp3 = convert(wav::stereo16(wav::tone(frames, 1000.0, 48000), 48000));
    // SampleRate() is the rate of the output and does not follow the input file.
    EXPECT_EQ(encoder.SampleRate(), 44100);
    EXPECT_EQ(decoders::probe(mp3, "sample_rate"), "44100");
    const auto decoded = decoders::ffmpeg(mp3);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_NEAR(double(decoded.frames()), 44100.0 * 2, 1152);
    // Samples passed on without resampling would play at 1000 * 44100 / 48000, so 918.75 Hz, and
    // last 96000 frames instead of about 88200. The two checks catch that from different sides.
    EXPECT_NEAR(toneFrequency(decoded.samples, 44100), 1000.0, 5.0);
}

// A rate far below the output's is resampled up: one chunk of input becomes
// many frames of output, and the shim's buffer must hold them all.
TEST_F(EncoderTest, FileAtAVeryLowRateKeepsItsLengthAndTone) {
    for (const uint32_t rate : {cWavReader::kMinSampleRate, 1500u}) {
        // Four seconds of input. At 1500 Hz a chunk of 1152 frames grows to about 33869 frames at
        // 44100 Hz, more than 29 MP3 frames from a single call.
        const size_t frames = rate * 4;
        std::remove(dir.file("out.mp3").c_str());
        const std::string mp3 = convert(wav::stereo16(wav::tone(frames, 50.0, rate), rate));
        const auto decoded = decoders::ffmpeg(mp3);
        EXPECT_EQ(decoded.messages, "") << rate;
        EXPECT_NEAR(double(decoded.frames()), 44100.0 * 4, 1152) << rate;
        EXPECT_NEAR(toneFrequency(decoded.samples, 44100), 50.0, 1.0) << rate;
    }
}

// One conversion that has to fail: what is on disk beforehand, which input is offered, the error
// expected and what may remain.
struct InputFault {
    const char* name;
    const char* mp3Before;  // nullptr: no out.mp3 beforehand
    const char* wav;        // "missing", "unknown" (an encoding nothing decodes), "text", "empty",
                            // "rate0" or "stereo"
    int32_t number;
    const char* description;
    const char* mp3After;  // what out.mp3 holds afterwards; nullptr: no out.mp3
};

// GoogleTest finds this by argument lookup and prints the row's name in messages; without it the
// struct would appear as raw bytes.
void PrintTo(const InputFault& c, std::ostream* os) { *os << c.name; }

class EncoderInputFaults : public EncoderTest, public ::testing::WithParamInterface<InputFault> {};

TEST_P(EncoderInputFaults, RaiseFromTheConversionAndLeaveTheOutputAsStated) {
    const InputFault& c = GetParam();
    if (c.mp3Before) wav::write(dir.file("out.mp3"), c.mp3Before);
    const std::string kind = c.wav;
    if (kind == "unknown")
        wav::write(dir.file("in.wav"), wav::riff("WAVE", wav::fmt(1, 44100, 16, 18, 0x7777) +
                                                             wav::chunk("data", "abcd")));
    // A good input, so that in the row using it the existing output is the sole cause of failure.
    if (kind == "stereo") wav::write(dir.file("in.wav"), wav::stereo16(wav::ramp(100)));
    if (kind == "empty") wav::write(dir.file("in.wav"), wav::stereo16({}));
    if (kind == "rate0") wav::write(dir.file("in.wav"), wav::stereo16(wav::ramp(100), 0));
    if (kind == "text") wav::write(dir.file("in.wav"), "plain text, no sound file");
    // Neither setter raises. The missing WAV and an existing out.mp3 are ignored here, so the
    // encoder goes into Encode without that path and the error comes from there.
    encoder.setWavFile(dir.file(kind == "missing" ? "missing.wav" : "in.wav"));
    encoder.setMp3File(dir.file("out.mp3"));
    const RaisedError error = raised([&] { encoder.Encode(); });
    EXPECT_EQ(error.number(), c.number);
    EXPECT_EQ(error.source(), source("lameConvert"));
    EXPECT_EQ(error.description(), c.description);
    EXPECT_EQ(PosixFile::exists(dir.file("out.mp3")), c.mp3After != nullptr);
    if (c.mp3After) {
        EXPECT_EQ(wav::read(dir.file("out.mp3")), c.mp3After);
    }
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3.part")));
}

// The lambda turns the name field into the test's suffix, so names must be unique and made of
// letters, digits or underscores. A missing file and one without samples share the same error.
INSTANTIATE_TEST_SUITE_P(
    Faults, EncoderInputFaults,
    ::testing::Values(
        InputFault{"ExistingOutput", "keep me", "stereo", 29872, "Unable to open file for writing",
                   "keep me"},
        InputFault{"MissingWav", nullptr, "missing", 29676, "No Wave File Open", nullptr},
        InputFault{"MonoWavOfAnUnknownEncoding", nullptr, "unknown", 29671,
                   "Only stereo 16 bit wave files supported.", nullptr},
        InputFault{"NoSoundFile", nullptr, "text", 29673, "Not a Wave file.", nullptr},
        InputFault{"EmptyData", nullptr, "empty", 29676, "No Wave File Open", nullptr},
        InputFault{"RateZero", nullptr, "rate0", 29675, "Error reading format", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderTest, EncodesAgainOnTheSameObject) {
    convert(wav::stereo16(wav::tone(10000, 440.0, 44100)));
    // The input path stays set from the first run and just the output changes. 10000 frames leave
    // a partial chunk of 784, so state carried over from the first run would show in the second
    // length.
    encoder.setMp3File(dir.file("second.mp3"));
    encoder.Encode();
    EXPECT_EQ(decoders::ffmpeg(dir.file("second.mp3")).frames(), 10000u);
}

TEST(cLameEncoderLibrary, MissingOrBrokenLibraryFailsBeforeAnyFileIsTouched) {
    TempDir dir;
    DlLibraryLoader loader;
    wav::write(dir.file("in.wav"), wav::stereo16(wav::ramp(10)));
    wav::write(dir.file("broken.so"), "not a library");
    for (const auto& [name, number] : {std::pair{"missing.so", 53}, std::pair{"broken.so", 48}}) {
        // Construction stands outside raised(): the library is not opened until Encode needs it,
        // so a bad path surfaces there.
        cLameEncoder encoder(loader, dir.file(name));
        encoder.setWavFile(dir.file("in.wav"));
        encoder.setMp3File(dir.file("out.mp3"));
        const RaisedError error = raised([&] { encoder.Encode(); });
        EXPECT_EQ(error.number(), number);
        EXPECT_NE(error.description().find(dir.file(name)), std::string::npos)
            << error.description();
        EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
    }
}

TEST(cLameEncoderVersion, ReportsTheShimAndLameVersions) {
    cLameEncoder encoder(programLoader());
    const cLameEncoderVersion& version = encoder.Version();
    EXPECT_EQ(version.DllMajorVersion(), 1);
    EXPECT_EQ(version.DllMinorVersion(), 32);
    EXPECT_EQ(version.MajorVersion(), 3);
    EXPECT_EQ(version.MinorVersion(), 100);
    EXPECT_EQ(version.ReleaseDate(),
              std::chrono::year_month_day(std::chrono::year(2017) / 10 / 13));
    EXPECT_NE(version.HomePage().find("lame.sf.net"), std::string::npos) << version.HomePage();
    // A second call must hand back the same object, not a newly read version.
    EXPECT_EQ(&encoder.Version(), &version);
}

// A scripted stand-in for the encoder library.
struct Script {
    // Results of 0 mean success, so a test sets just the one it wants to fail. The state is global
    // because the library's functions are plain pointers with no room for a test object.
    BE_ERR initResult = 0, encodeResult = 0, deinitResult = 0, closeResult = 0, tagResult = 0;
    HBE_STREAM handle = 7;
    // samples counts 16-bit values per encode call, not frames. bytesPerCall must not exceed
    // bufferSize, since the fakes write that many bytes into the caller's buffer.
    uint32_t samples = 8, bufferSize = 64, bytesPerCall = 3;
    BE_CONFIG config{};
    std::vector<std::string> calls;
    // Starts as true so that the check for a closed file fails if the tag function was never
    // called.
    bool fileOpenAtTag = true;
    BE_VERSION version{};
} g_script;

bool isOpenHere(const std::string& path) {
    // On Linux each entry here is a link to what the descriptor has open. The comparison is
    // textual, so path must be absolute and spelled as the system reports it.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may vanish between listing and reading. With an error code read_symlink
        // then returns an empty path instead of throwing.
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == path) return true;
    }
    return false;
}

BE_ERR fakeInit(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream) {
    g_script.calls.push_back("init");
    // Copied before the result is looked at, so the record is kept for a failing start too.
    g_script.config = *config;
    // A failing start leaves the outputs untouched: the caller has no stream, and none must be
    // closed.
    if (g_script.initResult) return g_script.initResult;
    *samples = g_script.samples;
    *bufferSize = g_script.bufferSize;
    *stream = g_script.handle;
    return 0;
}

BE_ERR fakeEncode(HBE_STREAM, uint32_t values, const int16_t*, uint8_t* output, uint32_t* bytes) {
    g_script.calls.push_back("encode " + std::to_string(values));
    // The letters tell the phases apart in the finished file: m for encoded chunks, f for the
    // final flush.
    std::memset(output, 'm', g_script.bytesPerCall);
    *bytes = g_script.bytesPerCall;
    return g_script.encodeResult;
}

BE_ERR fakeDeinit(HBE_STREAM, uint8_t* output, uint32_t* bytes) {
    g_script.calls.push_back("deinit");
    std::memset(output, 'f', g_script.bytesPerCall);
    *bytes = g_script.bytesPerCall;
    return g_script.deinitResult;
}

BE_ERR fakeClose(HBE_STREAM) {
    g_script.calls.push_back("close");
    return g_script.closeResult;
}

void fakeVersion(BE_VERSION* version) { *version = g_script.version; }

BE_ERR fakeTag(HBE_STREAM, const char* file) {
    // Logs just the file name, because the temporary directory differs from run to run.
    g_script.calls.push_back("tag " + std::filesystem::path(file).filename().string());
    g_script.fileOpenAtTag = isOpenHere(file);
    return g_script.tagResult;
}

struct FakeLibraryTest : ::testing::Test {
    TempDir dir;
    FakeSharedLibraryLoader loader;
    // A key for the fake loader; nothing needs to exist at this path.
    const std::string library = "/opt/quillet/liblameencshim.so";

    void SetUp() override {
        g_script = Script{};
        // Maps export names to the fakes. Erasing an entry in a test imitates a library that lacks
        // that function.
        loader.libraries[library] = {{"beInitStream", reinterpret_cast<void*>(&fakeInit)},
                                     {"beEncodeChunk", reinterpret_cast<void*>(&fakeEncode)},
                                     {"beDeinitStream", reinterpret_cast<void*>(&fakeDeinit)},
                                     {"beCloseStream", reinterpret_cast<void*>(&fakeClose)},
                                     {"beVersion", reinterpret_cast<void*>(&fakeVersion)},
                                     {"beWriteInfoTag", reinterpret_cast<void*>(&fakeTag)}};
    }

    // An encoder over the fake library, set to convert frames of ramp at rate.
    std::unique_ptr<cLameEncoder> encoderFor(size_t frames, uint32_t rate = 44100,
                                             const char* output = "out.mp3") {
        wav::write(dir.file("in.wav"), wav::stereo16(wav::ramp(frames), rate));
        auto encoder = std::make_unique<cLameEncoder>(loader, library);
        encoder->setWavFile(dir.file("in.wav"));
        encoder->setMp3File(dir.file(output));
        return encoder;
    }
};

// The Info tag goes into the closed temporary, before it takes the MP3's name.
TEST_F(FakeLibraryTest, CallsInOrderAndWritesTheInfoTagIntoTheClosedFile) {
    auto encoder = encoderFor(10);
    encoder->Encode();
    // Ten stereo frames are 20 values; with 8 a call that makes 8, 8 and a last call of 4. The tag
    // follows the flush, and the stream is closed after it.
    const std::vector<std::string> calls = {"init",   "encode 8",         "encode 8", "encode 4",
                                            "deinit", "tag out.mp3.part", "close"};
    EXPECT_EQ(g_script.calls, calls);
    EXPECT_FALSE(g_script.fileOpenAtTag);
    // Three encode calls of 3 bytes and one flush of 3, in that order.
    EXPECT_EQ(wav::read(dir.file("out.mp3")), "mmmmmmmmmfff");
}

TEST_F(FakeLibraryTest, FailingInfoTagDoesNotFailTheConversion) {
    g_script.tagResult = BE_ERR_INVALID_FORMAT_PARAMETERS;
    auto encoder = encoderFor(4);
    encoder->Encode();
    EXPECT_EQ(g_script.calls.back(), "close");
}

TEST_F(FakeLibraryTest, LibraryWithoutTheInfoTagExportStillConverts) {
    // This export is optional, so the conversion simply skips the tag. The flush export is not:
    // without it Encode raises error 453.
    loader.libraries[library].erase("beWriteInfoTag");
    auto encoder = encoderFor(4);
    encoder->Encode();
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"init", "encode 8", "deinit", "close"}));
}

TEST_F(FakeLibraryTest, StreamGetsTheInputRateAndTheRecordKeepsItsOwn) {
    auto encoder = encoderFor(4, 48000);
    encoder->Encode();
    // The library receives a copy adjusted to the file, 48000 in and 44100 out, while the
    // encoder's own record stays as constructed and cannot leak one file's rate into the next
    // conversion.
    EXPECT_EQ(g_script.config.dwSampleRate, 48000u);
    EXPECT_EQ(g_script.config.dwReSampleRate, 44100u);
    EXPECT_EQ(encoder->configRecord().dwSampleRate, 44100u);
    EXPECT_EQ(encoder->configRecord().dwReSampleRate, 0u);

    // Another output name, because out.mp3 exists by now and would be refused. At 44100 Hz no
    // resampling is needed and the copy must equal the record byte for byte.
    auto plain = encoderFor(4, 44100, "plain.mp3");
    plain->Encode();
    EXPECT_EQ(std::memcmp(&g_script.config, &plain->configRecord(), sizeof(BE_CONFIG)), 0);
}

struct ResultCase {
    const char* name;
    // A pointer to the Script member that gets the code, so one test body can make a different
    // call fail in each row.
    BE_ERR Script::*result;
    BE_ERR code;
    int32_t number;
    const char* description;
    const char* word;
    bool mp3Left;  // only a conversion that completed leaves its MP3
};

class LibraryResults : public FakeLibraryTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(LibraryResults, BecomeRaisedErrorsAndTheStreamIsClosed) {
    const ResultCase& c = GetParam();
    g_script.*c.result = c.code;
    auto encoder = encoderFor(20);
    const RaisedError error = raised([&] { encoder->Encode(); });
    EXPECT_EQ(error.number(), c.number);
    EXPECT_EQ(error.description(), c.description);
    EXPECT_EQ(error.source(), source(c.word));
    EXPECT_EQ(PosixFile::exists(dir.file("out.mp3")), c.mp3Left);
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3.part")));
    // If starting failed there is no stream to close. Otherwise close is expected once, also when
    // close itself is what fails, so it must not be retried.
    const bool opened = c.result != &Script::initResult;
    EXPECT_EQ(std::count(g_script.calls.begin(), g_script.calls.end(), "close"), opened ? 1 : 0);
}

// Library codes map to 29770 plus the code, so 5 becomes 29775, and an unlisted code such as 9 has
// an empty description. The source names the step that failed; a failing close keeps the MP3, as
// the file was complete by then.
INSTANTIATE_TEST_SUITE_P(
    Codes, LibraryResults,
    ::testing::Values(ResultCase{"InitInvalidFormat", &Script::initResult, 1, 29771,
                                 "Invalid Format", "lameInit", false},
                      ResultCase{"InitParameters", &Script::initResult, 2, 29772,
                                 "Invalid Format Parameters", "lameInit", false},
                      ResultCase{"InitHandles", &Script::initResult, 3, 29773,
                                 "Out of LAME handles", "lameInit", false},
                      ResultCase{"InitHandle", &Script::initResult, 4, 29774,
                                 "LAME handle is invalid", "lameInit", false},
                      ResultCase{"InitBuffer", &Script::initResult, 5, 29775, "Buffer is too small",
                                 "lameInit", false},
                      ResultCase{"InitOther", &Script::initResult, 9, 29779, "", "lameInit", false},
                      ResultCase{"EncodeBuffer", &Script::encodeResult, 5, 29775,
                                 "Buffer is too small", "lameConvert", false},
                      ResultCase{"DeinitHandle", &Script::deinitResult, 4, 29774,
                                 "LAME handle is invalid", "lameConvert", false},
                      ResultCase{"CloseHandle", &Script::closeResult, 4, 29774,
                                 "LAME handle is invalid", "lameClose", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeLibraryTest, ZeroHandleRaisesEngineNotInitialised) {
    // The start reports success yet delivers no handle. The number equals that of an invalid
    // format, so the description and source are what distinguish the two.
    g_script.handle = 0;
    auto encoder = encoderFor(4);
    const RaisedError error = raised([&] { encoder->Encode(); });
    EXPECT_EQ(error.number(), 29771);
    EXPECT_EQ(error.description(), "Lame engine not initialised");
    EXPECT_EQ(error.source(), source("lameConvert"));
    EXPECT_FALSE(PosixFile::exists(dir.file("out.mp3")));
}

TEST_F(FakeLibraryTest, MissingExportNamesItAndTheFile) {
    loader.libraries[library].erase("beDeinitStream");
    auto encoder = encoderFor(4);
    const RaisedError error = raised([&] { encoder->Encode(); });
    EXPECT_EQ(error.number(), 453);
    EXPECT_NE(error.description().find("beDeinitStream"), std::string::npos);
    EXPECT_NE(error.description().find(library), std::string::npos);
}

TEST_F(FakeLibraryTest, VersionRecordWithoutAValidDateOrTerminator) {
    // 31 February cannot be a date, so an empty date is expected instead of an error.
    g_script.version.byDay = 31;
    g_script.version.byMonth = 2;
    g_script.version.wYear = 2020;
    // Fills the array to its last byte, so reading it must stop at the array's size and not look
    // for a terminator.
    std::memset(g_script.version.zHomepage, 'a', sizeof g_script.version.zHomepage);
    g_script.version.zHomepage[0] = static_cast<char>(0xE9);
    g_script.version.byMMXEnabled = 1;
    cLameEncoder encoder(loader, library);
    const cLameEncoderVersion& version = encoder.Version();
    EXPECT_EQ(version.ReleaseDate(), std::chrono::year_month_day{});
    // The single byte 0xE9 becomes the two bytes of its UTF-8 form, and the other 128 characters
    // follow unchanged.
    EXPECT_EQ(version.HomePage(), "\xC3\xA9" + std::string(128, 'a'));
    EXPECT_EQ(version.MMXEnabled(), 1);
}

}  // namespace
