/*
 * Checks the wave reader on files built in memory and written to a temporary folder. A test sets
 * the block size, opens a file through setFilename and calls Read until it returns false, taking
 * the samples from the read buffer after each call. Lengths, block sizes and seeks count stereo
 * frames, while BufferStartPosition counts bytes, four to a frame. Parameterised tables cover
 * block layouts, accepted headers, refused headers, and damaged sizes whose audio can still be
 * recovered.
 */
#include "mp3/cWavReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WavBuilder.h"
#include "platform/RaisedError.h"
#include "platform/posix/AppInfo.h"

namespace {

struct ReaderTest : ::testing::Test {
    TempDir dir;

    // Without a name the bytes go to in.wav, the path ReaderAccepts compares with. A second call
    // with the same name writes to the same path.
    std::string file(const std::string& bytes, const std::string& name = "in.wav") {
        wav::write(dir.file(name), bytes);
        return dir.file(name);
    }

    // ReadSize counts frames and the buffer interleaves two channels, hence the factor of two. Use
    // it only after a Read, while the file is open.
    static std::vector<int16_t> block(const cWavReader& reader) {
        const int16_t* p = reader.ReadBufferPtr();
        return {p, p + reader.ReadSize() * 2};
    }

    // Filename is left out on purpose of this check's scope: after a refused open it still holds
    // the earlier name although the reader is closed.
    static void expectClosed(cWavReader& reader) {
        EXPECT_EQ(reader.ReadBufferPtr(), nullptr);
        EXPECT_EQ(reader.AudioLength(), 0);
        try {
            reader.Read();
            ADD_FAILURE() << "Read on a closed reader did not raise";
        } catch (const RaisedError& error) {
            EXPECT_EQ(error.number(), 29676);
        }
    }
};

// Reads every block; returns Read's results and the frames each read placed.
std::vector<std::pair<bool, int32_t>> readAll(cWavReader& reader, std::vector<int16_t>& samples) {
    std::vector<std::pair<bool, int32_t>> reads;
    bool more = true;
    // The cap of 100 reads ends the loop if Read never returns false, so a faulty reader fails the
    // comparison instead of hanging the test.
    while (more && reads.size() < 100) {
        // False comes together with the last block, not after it, so the samples must be collected
        // before the loop condition is tested. For 250 frames in blocks of 100 the results are
        // true/100, true/100, false/50.
        more = reader.Read();
        reads.emplace_back(more, reader.ReadSize());
        const int16_t* p = reader.ReadBufferPtr();
        samples.insert(samples.end(), p, p + reader.ReadSize() * 2);
    }
    return reads;
}

struct BlockCase {
    const char* name;
    int32_t frames;
    int32_t blockFrames;
    // Read's result and the frames it placed, in call order; the frames add up to the frames
    // field.
    std::vector<std::pair<bool, int32_t>> reads;
};

class ReaderBlocks : public ReaderTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ReaderBlocks, ReadsWholeFramesAndReportsTheLastBlockWithFalse) {
    const BlockCase& c = GetParam();
    const auto values = wav::ramp(static_cast<size_t>(c.frames));
    cWavReader reader;
    // The size has to be set before the file is opened, since changing it on an open reader raises
    // 29679.
    reader.setReadBufferSize(c.blockFrames);
    reader.setFilename(file(wav::stereo16(values)));
    EXPECT_EQ(reader.AudioLength(), c.frames);
    EXPECT_EQ(reader.ReadBufferSize(), c.blockFrames);

    std::vector<int16_t> samples;
    EXPECT_EQ(readAll(reader, samples), c.reads);
    EXPECT_EQ(samples, values);
    // After the last read the position stands at the end of the data, in bytes: 300 frames give
    // 1200.
    EXPECT_EQ(reader.BufferStartPosition(), c.frames * 4);
}

// With an exact multiple, 300 frames in blocks of 100, the third read already returns false; there
// is no empty fourth read. The last case leaves a single frame: 2305 - 2 * 1152 = 1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderBlocks,
    ::testing::Values(
        BlockCase{"ThreeBlocks", 300, 100, {{true, 100}, {true, 100}, {false, 100}}},
        BlockCase{"TwoAndAHalfBlocks", 250, 100, {{true, 100}, {true, 100}, {false, 50}}},
        BlockCase{"ShorterThanABlock", 7, 1152, {{false, 7}}},
        BlockCase{"Mp3Chunks", 1152 * 2 + 1, 1152, {{true, 1152}, {true, 1152}, {false, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, DefaultBlockIs32768FramesAndNothingIsOpen) {
    cWavReader reader;
    EXPECT_EQ(reader.ReadBufferSize(), 32768);
    EXPECT_EQ(reader.Filename(), "");
    expectClosed(reader);
}

TEST_F(ReaderTest, BlockOf1152FramesReads4608Bytes) {
    cWavReader reader;
    reader.setReadBufferSize(1152);
    reader.setFilename(file(wav::stereo16(wav::ramp(5000))));
    EXPECT_TRUE(reader.Read());
    EXPECT_EQ(reader.ReadSize(), 1152);
    // The position has already moved past the block just read: 1152 frames of 4 bytes are 4608.
    EXPECT_EQ(reader.BufferStartPosition(), 4608);
}

struct AcceptedCase {
    const char* name;
    std::string bytes;
    int32_t rate;
};

class ReaderAccepts : public ReaderTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(ReaderAccepts, OpensAndReadsTheDataChunk) {
    const auto& c = GetParam();
    cWavReader reader;
    reader.setFilename(file(c.bytes));
    // A refused open would leave another name here, and the checks below would then say little, so
    // the test stops.
    ASSERT_EQ(reader.Filename(), dir.file("in.wav"));
    EXPECT_EQ(reader.SampleRate(), c.rate);
    EXPECT_EQ(reader.AudioLength(), 10);
    // Ten frames fit into the default block of 32768, so the first read is also the last.
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(block(reader), wav::ramp(10));
}

// Ten stereo frames, 40 bytes of samples. Accepted and refused cases share them, so the outcome
// depends on the headers around them.
const std::string kData = wav::chunk("data", wav::samples(wav::ramp(10)));

// The cases vary the length of the format chunk, the sample rate up to both inclusive limits, and
// the chunks to be skipped. The skipped chunks have odd lengths of 7, 3 and 5 bytes; RIFF pads
// such chunks to an even length, so stepping by the size alone would miss the next chunk header by
// one byte.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderAccepts,
    ::testing::Values(
        AcceptedCase{"Fmt16Bytes", wav::riff("WAVE", wav::fmt(2, 44100, 16, 16) + kData), 44100},
        AcceptedCase{"Fmt18Bytes", wav::riff("WAVE", wav::fmt(2, 44100, 16, 18) + kData), 44100},
        AcceptedCase{"Fmt60BytesOf50Read", wav::riff("WAVE", wav::fmt(2, 44100, 16, 60) + kData),
                     44100},
        AcceptedCase{"At22050Hz", wav::riff("WAVE", wav::fmt(2, 22050, 16) + kData), 22050},
        AcceptedCase{"AtTheHighestRate",
                     wav::riff("WAVE", wav::fmt(2, cWavReader::kMaxSampleRate, 16) + kData),
                     static_cast<int32_t>(cWavReader::kMaxSampleRate)},
        AcceptedCase{"AtTheLowestRate",
                     wav::riff("WAVE", wav::fmt(2, cWavReader::kMinSampleRate, 16) + kData),
                     static_cast<int32_t>(cWavReader::kMinSampleRate)},
        AcceptedCase{"ExtensiblePcm", wav::riff("WAVE", wav::fmtExtensible(2, 48000, 16) + kData),
                     48000},
        AcceptedCase{"ChunksBetweenFmtAndData",
                     wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("LIST", "INFOxyz") +
                                           wav::chunk("fact", "odd") + kData),
                     44100},
        AcceptedCase{
            "ChunkBeforeFmt",
            wav::riff("WAVE", wav::chunk("JUNK", "12345") + wav::fmt(2, 44100, 16) + kData),
            44100}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string bytes;  // empty: no such file
    int32_t number;
    // Compared as exact text, so rewording a message in the reader breaks these cases.
    const char* description;
};

class ReaderRefuses : public ReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ReaderRefuses, RaisesItsErrorAndStaysClosed) {
    const auto& c = GetParam();
    cWavReader reader;
    // A good file is opened first, to show that a failed open also closes what was open before.
    const std::string good = file(wav::stereo16(wav::ramp(4)), "good.wav");
    reader.setFilename(good);
    // The missing file is never created; the other cases write their bytes to in.wav.
    const std::string path = c.bytes.empty() ? dir.file("missing.wav") : file(c.bytes);
    try {
        reader.setFilename(path);
        FAIL() << "no error raised";
    } catch (const RaisedError& error) {
        EXPECT_EQ(error.number(), c.number);
        EXPECT_EQ(error.description(), c.description);
        // The source ends in the fixed word cWavePlayer, which differs from the name of the class
        // under test.
        EXPECT_EQ(error.source(), AppInfo::baseName() + ".cWavePlayer");
    }
    // Filename keeps the last name that opened, even though the reader is closed by now. Callers
    // cannot use it to tell whether a file is open.
    EXPECT_EQ(reader.Filename(), good);
    expectClosed(reader);
}

const char* const kOnlyStereo = "Only stereo 16 bit wave files supported.";

// The number tells which check refused the file: 29671 the sample format, 29672 opening, 29673 the
// RIFF/WAVE form, 29674 a missing format chunk, 29675 the rate, 29676 no usable data. A data chunk
// ahead of the format chunk does not count, so DataBeforeFmt gets 29676 and not 29674. Two bytes
// of data are half a frame and count as none.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderRefuses,
    ::testing::Values(
        RefusedCase{"Mono", wav::riff("WAVE", wav::fmt(1, 44100, 16) + kData), 29671, kOnlyStereo},
        RefusedCase{"EightBit", wav::riff("WAVE", wav::fmt(2, 44100, 8) + kData), 29671,
                    kOnlyStereo},
        RefusedCase{"Missing", "", 29672, "Unable to open file."},
        RefusedCase{"OtherForm", wav::riff("AVI ", wav::fmt(2, 44100, 16) + kData), 29673,
                    "Not a Wave file."},
        RefusedCase{"NotRiff", "plain text, not a sound file", 29673, "Not a Wave file."},
        RefusedCase{"NoFmt", wav::riff("WAVE", kData), 29674, "Unable to retrieve format chunk"},
        RefusedCase{"NoData", wav::riff("WAVE", wav::fmt(2, 44100, 16)), 29676,
                    "No Wave File Open"},
        RefusedCase{"DataBeforeFmt", wav::riff("WAVE", kData + wav::fmt(2, 44100, 16)), 29676,
                    "No Wave File Open"},
        // Headers no recording can have: nothing to convert, or no rate to convert at.
        RefusedCase{"EmptyData", wav::stereo16({}), 29676, "No Wave File Open"},
        RefusedCase{"LessThanAFrame",
                    wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "ab")), 29676,
                    "No Wave File Open"},
        RefusedCase{"RateZero", wav::riff("WAVE", wav::fmt(2, 0, 16) + kData), 29675,
                    "Error reading format"},
        RefusedCase{"RateOfFourBillion", wav::riff("WAVE", wav::fmt(2, 4000000000u, 16) + kData),
                    29675, "Error reading format"},
        RefusedCase{"RateJustBelowTheLowest",
                    wav::riff("WAVE", wav::fmt(2, cWavReader::kMinSampleRate - 1, 16) + kData),
                    29675, "Error reading format"},
        // Data of 16-bit stereo that is no PCM: left to libsndfile.
        RefusedCase{"FloatTag", wav::riff("WAVE", wav::fmt(2, 48000, 16, 18, 3) + kData), 29671,
                    kOnlyStereo},
        RefusedCase{"Mp3InAWav", wav::riff("WAVE", wav::fmt(2, 44100, 16, 30, 0x55) + kData), 29671,
                    kOnlyStereo},
        RefusedCase{"ImaAdpcmMarked16Bit",
                    wav::riff("WAVE", wav::fmt(2, 44100, 16, 20, 0x11) + kData), 29671,
                    kOnlyStereo},
        RefusedCase{"ExtensibleOfAnUnknownSubFormat",
                    wav::riff("WAVE", wav::fmtExtensible(2, 44100, 16, 0x1234) + kData), 29671,
                    kOnlyStereo},
        RefusedCase{"ExtensibleCutBeforeItsSubFormat",
                    wav::riff("WAVE", wav::fmt(2, 44100, 16, 24, 0xFFFE) + kData), 29671,
                    kOnlyStereo},
        // A size of 0 with a chunk after it is an empty data chunk, not an unfinished one.
        RefusedCase{"EmptyDataThenAList",
                    wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "") +
                                          wav::chunk("LIST", "INFOISFT" + wav::le32(2000) +
                                                                 std::string(2000, 'x'))),
                    29676, "No Wave File Open"},
        RefusedCase{"RateJustAboveTheHighest",
                    wav::riff("WAVE", wav::fmt(2, cWavReader::kMaxSampleRate + 1, 16) + kData),
                    29675, "Error reading format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, EmptyNameOpensNothingWithoutAnError) {
    cWavReader reader;
    // An empty name is reported by the return value alone, whereas a missing file raises 29672.
    EXPECT_FALSE(reader.OpenFile(""));
    reader.setFilename("");
    EXPECT_EQ(reader.Filename(), "");
    expectClosed(reader);
}

// Sizes a header cannot mean, as crashed and streaming writers leave them: the
// audio runs to the end of the file, in whole frames (as sox and ffmpeg read it).
struct SalvageCase {
    const char* name;
    int64_t riffSize;  // -1: the true size
    // The size written into the data chunk's header, which may differ from the bytes that follow
    // it.
    int64_t dataSize;
    size_t frames;      // in the file
    size_t strayBytes;  // part of a frame after them
};

class ReaderSalvages : public ReaderTest, public ::testing::WithParamInterface<SalvageCase> {};

TEST_P(ReaderSalvages, ReadsTheWholeFramesThatAreThere) {
    const SalvageCase& c = GetParam();
    // The stray bytes must not turn into a frame: 120 frames and 1 byte are 481 bytes, and 481 / 4
    // gives 120 whole frames.
    const std::string audio = wav::samples(wav::ramp(c.frames)) + std::string(c.strayBytes, '\x7F');
    std::string bytes =
        wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", audio, c.dataSize));
    // Bytes 4 to 7 of a RIFF file hold its size, little-endian. They are overwritten after riff()
    // has built the file, so only the header changes and the content stays.
    if (c.riffSize >= 0) bytes.replace(4, 4, wav::le32(static_cast<uint32_t>(c.riffSize)));
    cWavReader reader;
    // Blocks of 100 make a file of 150 frames take two reads, so the recovered length must also
    // hold across blocks.
    reader.setReadBufferSize(100);
    reader.setFilename(file(bytes));
    EXPECT_EQ(reader.AudioLength(), static_cast<int32_t>(c.frames));
    std::vector<int16_t> samples;
    readAll(reader, samples);
    EXPECT_EQ(samples, wav::ramp(c.frames));
}

// A data size of 0 counts as unfinished here because only audio follows it; EmptyDataThenAList
// above is the opposite case. DataSizePastTheEnd claims 4000 bytes where 600 exist. 0x90000000
// would be negative as a signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(Headers, ReaderSalvages,
                         ::testing::Values(SalvageCase{"DataSizeZero", -1, 0, 150, 0},
                                           SalvageCase{"DataSizeZeroWithHalfAFrame", -1, 0, 150, 2},
                                           SalvageCase{"DataSizeAllOnes", 0xFFFFFFFF, 0xFFFFFFFF,
                                                       250, 0},
                                           SalvageCase{"DataSizePastTheEnd", -1, 4 * 1000, 150, 0},
                                           SalvageCase{"DataSizePast2GiB", -1, 0x90000000, 150, 2},
                                           SalvageCase{"RiffSizeZero", 0, 150 * 4, 150, 0},
                                           SalvageCase{"RiffSizeZeroDataSizeZero", 0, 0, 120, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ADataChunkThatStartsPast2GiBIsFoundAndRead) {
    // A sparse file: 2.5 GiB of skipped chunk cost no disk.
    const uint32_t skipped = 0xA0000000u;
    const std::string head = wav::riff("WAVE", wav::fmt(2, 44100, 16));
    const std::string data = wav::chunk("data", wav::samples(wav::ramp(300)));
    // Only the header of the JUNK chunk is stored here; its body is the hole left by the seek
    // below.
    std::string bytes = head + "JUNK" + wav::le32(skipped);
    // The RIFF size leaves out its own first 8 bytes, but has to include the hole and the data
    // chunk, which are not part of bytes yet.
    bytes.replace(4, 4, wav::le32(static_cast<uint32_t>(bytes.size() - 8 + skipped + data.size())));
    const std::string path = dir.file("sparse.wav");
    {
        // The stream lives in its own scope so that it is flushed and closed before the reader
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Writing after a seek past the end leaves a gap that reads as zeros.
        out.seekp(static_cast<std::streamoff>(bytes.size() + skipped));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(out.good());
    }
    cWavReader reader;
    reader.setReadBufferSize(128);
    reader.setFilename(path);
    EXPECT_EQ(reader.AudioLength(), 300);
    std::vector<int16_t> samples;
    readAll(reader, samples);
    EXPECT_EQ(samples, wav::ramp(300));
}

// Lengths and positions past 2^31 frames: 10 GiB of data in a sparse file.
TEST_F(ReaderTest, LengthsAndPositionsPast32Bits) {
    // 10737418240 bytes, which is 2684354560 frames: too many for a signed 32-bit count, and too
    // many bytes for the 32-bit size field of the header.
    const int64_t dataBytes = 10LL << 30;
    const std::string path = dir.file("huge.wav");
    std::string head = wav::riff("WAVE", wav::fmt(2, 44100, 16) + wav::chunk("data", "", 0));
    // The empty data chunk comes last, so the final four bytes of head are its size. All ones is a
    // size the header cannot mean, and the reader has to take the length from the file.
    head.replace(head.size() - 4, 4, wav::le32(0xFFFFFFFFu));
    wav::write(path, head);
    // Here truncate extends the file to its full length with zeros, without writing them.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + dataBytes)), 0);
    cWavReader reader;
    reader.setReadBufferSize(4);
    reader.setFilename(path);
    EXPECT_EQ(reader.AudioLength(), dataBytes / 4);
    // Two frames remain after this seek, so a block of four is filled only halfway and Read
    // returns false.
    reader.SeekAbsolute(dataBytes / 4 - 2);
    EXPECT_EQ(reader.BufferStartPosition(), dataBytes - 8);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.ReadSize(), 2);
    // The read has moved the position to the end, so going back by the full length lands exactly
    // on 0.
    reader.SeekRelative(-(dataBytes / 4));
    EXPECT_EQ(reader.BufferStartPosition(), 0);
}

TEST_F(ReaderTest, BufferSizeCannotChangeWhileOpen) {
    cWavReader reader;
    reader.setReadBufferSize(64);
    reader.setFilename(file(wav::stereo16(wav::ramp(10))));
    try {
        reader.setReadBufferSize(128);
        FAIL() << "no error raised";
    } catch (const RaisedError& error) {
        EXPECT_EQ(error.number(), 29679);
        EXPECT_EQ(error.description(), "Cannot change buffer size whilst a file is open.");
    }
    // The refused change leaves the old size in force; after CloseFile the same call succeeds.
    EXPECT_EQ(reader.ReadBufferSize(), 64);
    reader.CloseFile();
    reader.setReadBufferSize(128);
    EXPECT_EQ(reader.ReadBufferSize(), 128);
}

TEST_F(ReaderTest, SeeksWithinTheDataOnly) {
    cWavReader reader;
    reader.setReadBufferSize(4);
    reader.setFilename(file(wav::stereo16(wav::ramp(100))));
    // Runs a seek that must be refused, and checks that the position is the same afterwards.
    auto expectOutOfRange = [&](auto seek) {
        const int64_t before = reader.BufferStartPosition();
        try {
            seek();
            ADD_FAILURE() << "no error raised";
        } catch (const RaisedError& error) {
            EXPECT_EQ(error.number(), 29678);
            EXPECT_EQ(error.description(), "Position out of range");
        }
        EXPECT_EQ(reader.BufferStartPosition(), before);
    };

    expectOutOfRange([&] { reader.SeekRelative(-1); });
    reader.SeekRelative(10);
    // Seeks take frames and the position is in bytes: 10 * 4 = 40.
    EXPECT_EQ(reader.BufferStartPosition(), 40);
    EXPECT_TRUE(reader.Read());
    // The ramp stores frame n as the pair n, -n, so the samples themselves show that reading began
    // at frame 10.
    EXPECT_EQ(block(reader), (std::vector<int16_t>{10, -10, 11, -11, 12, -12, 13, -13}));

    // The end itself is a valid position, one past the last frame, though nothing is left to read
    // there. Frame 101 is the first one refused.
    reader.SeekAbsolute(100);
    EXPECT_EQ(reader.BufferStartPosition(), 400);
    EXPECT_FALSE(reader.Read());
    expectOutOfRange([&] { reader.SeekAbsolute(101); });
    expectOutOfRange([&] { reader.SeekAbsolute(-1); });
    // The empty read left the position at frame 100, so a single step forward is already out of
    // range.
    expectOutOfRange([&] { reader.SeekRelative(1); });
    reader.SeekRelative(-100);
    EXPECT_EQ(reader.BufferStartPosition(), 0);
}

}  // namespace
