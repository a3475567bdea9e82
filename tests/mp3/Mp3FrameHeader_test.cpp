/*
 * Checks Mp3FrameHeader against the four header bytes of real frames and against bytes it must
 * refuse. Each real header is read, its length, rate, bitrate and mode are compared with known
 * values, and it is written back to show that no bit is lost. The refused ones differ from a good
 * header in one field.
 */
#include "mp3/Mp3FrameHeader.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Headers of frames LAME 3.100 wrote (lame -b kbps --resample rate -m mode)
// with what ffprobe 5.1 gives for them: the packet's size, the stream's rate,
// bitrate and channels.
struct RealFrame {
    std::array<uint8_t, 4> bytes;
    size_t length;
    int rate;
    int kbps;
    bool mono;
};

// The length follows from bitrate and rate, rounded down: 144 * 32000 / 44100 gives 104 for the
// first row. The second differs only in the padding bit, 0x12 for 0x10, and is one byte longer.
// The lower rates of MPEG-2 use 72: 72 * 8000 / 22050 gives 26.
const RealFrame kRealFrames[] = {
    {{0xFF, 0xFB, 0x10, 0x64}, 104, 44100, 32, false},  // MPEG-1
    {{0xFF, 0xFB, 0x12, 0x64}, 105, 44100, 32, false},  // padded
    {{0xFF, 0xFB, 0xE0, 0x04}, 1044, 44100, 320, false},
    {{0xFF, 0xFB, 0xE2, 0x04}, 1045, 44100, 320, false},
    {{0xFF, 0xFB, 0x94, 0xC4}, 384, 48000, 128, true},
    {{0xFF, 0xFB, 0x58, 0x64}, 288, 32000, 64, false},
    {{0xFF, 0xF3, 0x10, 0xC4}, 26, 22050, 8, true},  // MPEG-2
    {{0xFF, 0xF3, 0x12, 0xC4}, 27, 22050, 8, true},
    {{0xFF, 0xF3, 0xE4, 0x04}, 480, 24000, 160, false},
    {{0xFF, 0xF3, 0x48, 0x64}, 144, 16000, 32, false},
    {{0xFF, 0xE3, 0x10, 0xC4}, 52, 11025, 8, true},  // MPEG-2.5
    {{0xFF, 0xE3, 0x12, 0xC4}, 53, 11025, 8, true},
    {{0xFF, 0xE3, 0x84, 0x04}, 384, 12000, 64, false},
    {{0xFF, 0xE3, 0x28, 0x64}, 144, 8000, 16, false},
};

TEST(Mp3FrameHeader, ReadsRealFramesAsFfprobeDoesAndWritesThemBack) {
    for (const RealFrame& frame : kRealFrames) {
        SCOPED_TRACE(frame.length);
        Mp3FrameHeader header;
        ASSERT_TRUE(Mp3FrameHeader::read(frame.bytes.data(), header));
        EXPECT_EQ(header.length(), frame.length);
        EXPECT_EQ(header.sampleRate(), frame.rate);
        EXPECT_EQ(header.bitrateKbps(), frame.kbps);
        // Mode is the top two bits of the last byte: 0xC4 gives 3, mono.
        EXPECT_EQ(header.mode == 3, frame.mono);
        EXPECT_TRUE(Mp3FrameHeader::isMp3Rate(frame.rate));
        std::array<uint8_t, 4> written{};
        header.write(written.data());
        EXPECT_EQ(written, frame.bytes);
    }
}

TEST(Mp3FrameHeader, RefusesWhatIsNoLayer3FrameWithABitrateAndARate) {
    const std::array<uint8_t, 4> refused[] = {
        {0x7F, 0xFB, 0x10, 0x64},  // no sync
        {0xFF, 0xFD, 0x10, 0x64},  // layer II
        {0xFF, 0xEB, 0x10, 0x64},  // reserved version
        {0xFF, 0xFB, 0x00, 0x64},  // free format
        {0xFF, 0xFB, 0xF0, 0x64},  // bad bitrate index
        {0xFF, 0xFB, 0x1C, 0x64},  // reserved rate
    };
    for (const auto& bytes : refused) {
        Mp3FrameHeader header;
        // A value set beforehand shows that a refused read leaves the header as it was.
        header.bitrateIndex = 7;
        EXPECT_FALSE(Mp3FrameHeader::read(bytes.data(), header));
        EXPECT_EQ(header.bitrateIndex, 7);
    }
    EXPECT_FALSE(Mp3FrameHeader::isMp3Rate(44000));
    // 44100 Hz is a rate of MPEG-1 only, so the search among those of MPEG-2 finds nothing.
    EXPECT_EQ(Mp3FrameHeader::findRateIndex(Mp3FrameHeader::kMpeg2, 44100), -1);
}

}  // namespace
