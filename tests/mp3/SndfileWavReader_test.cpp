#include "mp3/SndfileWavReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WavBuilder.h"

namespace {

int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// The blocks the conversion reads: full ones while more than a block is left,
// then the rest; a mono sample lands in both channels of its frame.
TEST(SndfileWavReader, ReadsMonoAsStereoFramesInTheConversionsBlocks) {
    TempDir dir;
    std::vector<int16_t> mono;
    for (int i = 0; i < 10; ++i) mono.push_back(static_cast<int16_t>(1000 * i - 4321));
    wav::write(dir.file("mono.wav"),
               wav::riff("WAVE", wav::fmt(1, 22050, 16) + wav::chunk("data", wav::samples(mono))));

    SndfileWavReader reader;
    reader.setReadBufferSize(4);
    ASSERT_TRUE(reader.OpenFile(dir.file("mono.wav")));
    EXPECT_EQ(reader.SampleRate(), 22050);
    EXPECT_EQ(reader.AudioLength(), 10);
    std::vector<bool> results;
    std::vector<int16_t> frames;
    bool more = true;
    while (more) {
        more = reader.Read();
        results.push_back(more);
        frames.insert(frames.end(), reader.ReadBufferPtr(),
                      reader.ReadBufferPtr() + reader.ReadSize() * 2);
    }
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(reader.ReadSize(), 2);
    std::vector<int16_t> expected;
    for (const int16_t v : mono) expected.insert(expected.end(), {v, v});
    EXPECT_EQ(frames, expected);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.ReadSize(), 2) << "a read with nothing left keeps the last size";
}

// GSM 6.10 fills its last block of 320 samples with silence, and libsndfile
// counts a block more than that; the "fact" chunk sox writes holds the length
// it was given.
TEST(SndfileWavReader, GsmEndsWhereItsFactChunkSays) {
    TempDir dir;
    const std::string gsm = dir.file("gsm.wav");
    ASSERT_EQ(run("sox -n -r 8000 -c 1 -e gsm-full-rate '" + gsm + "' synth 1.01 sine 440"), 0);
    SndfileWavReader reader;
    reader.setReadBufferSize(8080);
    ASSERT_TRUE(reader.OpenFile(gsm));
    EXPECT_EQ(reader.AudioLength(), 8080);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.ReadSize(), 8080);
}

// What cannot become the MP3's 16-bit stereo frames, or is no WAV at all.
TEST(SndfileWavReader, RefusesOtherContainersMoreThanTwoChannelsAndNonsense) {
    TempDir dir;
    ASSERT_EQ(run("sox -n -r 44100 -c 2 '" + dir.file("tone.aiff") + "' synth 0.1 sine 440"), 0);
    ASSERT_EQ(run("sox -n -r 44100 -c 3 '" + dir.file("three.wav") + "' synth 0.1 sine 440"), 0);
    ASSERT_EQ(run("sox -n -r 44100 -c 2 '" + dir.file("tone.flac") + "' synth 0.1 sine 440"), 0);
    wav::write(dir.file("text.wav"), "not a sound file at all");
    for (const char* name : {"tone.aiff", "three.wav", "tone.flac", "text.wav", "missing.wav"}) {
        SndfileWavReader reader;
        EXPECT_FALSE(reader.OpenFile(dir.file(name))) << name;
        EXPECT_EQ(reader.ReadBufferPtr(), nullptr) << name;
        EXPECT_FALSE(reader.Read()) << name;
    }
}

}  // namespace
