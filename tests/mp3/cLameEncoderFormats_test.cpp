// `quillet wav2mp3` on the WAV files people have: each made by sox or ffmpeg in
// one encoding, width, channel count, container and rate, three seconds of a
// 440 Hz sine at half of full scale. The MP3 must decode in ffmpeg without a
// message to the input's length (as ffmpeg decodes the input) within one MP3
// frame, with the tone at its pitch and level in both channels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Decoders.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "mp3/cLameEncoder.h"

namespace {

struct Format {
    const char* name;
    const char* tool;     // "sox" or "ffmpeg"
    const char* options;  // the output's encoding and container
    uint32_t rate;
    int channels;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::string makeCommand(const Format& f, const std::string& path) {
    const std::string rate = std::to_string(f.rate);
    if (std::string(f.tool) == "sox") {
        return "sox -n -r " + rate + " -c " + std::to_string(f.channels) + " " + f.options + " '" +
               path + "' synth 3 sine 440 vol 0.5";
    }
    std::string tone = "0.5*sin(2*PI*440*t)";
    if (f.channels == 2) tone += "|" + tone;
    return "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + tone + ":s=" + rate + ":d=3' " +
           f.options + " '" + path + "'";
}

// Frames of the input as ffmpeg decodes it.
size_t inputFrames(const std::string& path) {
    const std::string raw = path + ".raw";
    decoders::run("ffmpeg -nostdin -v error -y -i '" + path + "' -ac 1 -f s16le '" + raw + "'");
    return wav::read(raw).size() / 2;
}

// Rising crossings per second of one channel (0 left, 1 right) from below
// -2000 to above +2000, so that coding noise near zero adds none, Hz.
double toneFrequency(const std::vector<int16_t>& stereo, size_t channel) {
    size_t crossings = 0, first = 0, last = 0;
    bool low = false;
    for (size_t i = channel; i < stereo.size(); i += 2) {
        if (stereo[i] < -2000) low = true;
        if (low && stereo[i] > 2000) {
            low = false;
            if (crossings++ == 0) first = i / 2;
            last = i / 2;
        }
    }
    return crossings < 2 ? 0.0 : double(crossings - 1) * 44100.0 / double(last - first);
}

// Root mean square of one channel's middle second.
double level(const std::vector<int16_t>& stereo, size_t channel) {
    double sum = 0;
    for (size_t frame = 44100; frame < 88200; ++frame)
        sum += double(stereo[2 * frame + channel]) * stereo[2 * frame + channel];
    return std::sqrt(sum / 44100);
}

class InputFormats : public ::testing::TestWithParam<Format> {};

TEST_P(InputFormats, ConvertToTheirLengthPitchAndLevel) {
    const Format& f = GetParam();
    TempDir dir;
    const std::string wavFile = dir.file("tempr.wav"), mp3File = dir.file("tempr.mp3");
    ASSERT_EQ(decoders::run(makeCommand(f, wavFile)), 0) << makeCommand(f, wavFile);

    cLameEncoder encoder;
    encoder.setEncodingPreset(0);
    encoder.setWavFile(wavFile);
    encoder.setMp3File(mp3File);
    encoder.Encode();

    const decoders::Decoded decoded = decoders::ffmpeg(mp3File);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoders::probe(mp3File, "sample_rate"), "44100");
    const double expected = double(inputFrames(wavFile)) * 44100.0 / f.rate;
    EXPECT_NEAR(double(decoded.frames()), expected, 1152.0);
    ASSERT_GE(decoded.frames(), 88200u);
    for (const size_t channel : {0u, 1u}) {
        EXPECT_NEAR(toneFrequency(decoded.samples, channel), 440.0, 2.0) << "channel " << channel;
        EXPECT_NEAR(level(decoded.samples, channel), 0.5 * 32767 / std::sqrt(2.0), 1500.0)
            << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wav2mp3, InputFormats,
    ::testing::Values(Format{"SoxALaw", "sox", "-e a-law", 8000, 1},
                      Format{"SoxULaw", "sox", "-e u-law", 8000, 1},
                      Format{"SoxImaAdpcm", "sox", "-e ima-adpcm", 8000, 1},
                      Format{"SoxMsAdpcm", "sox", "-e ms-adpcm", 22050, 2},
                      Format{"SoxGsm", "sox", "-e gsm-full-rate", 8000, 1},
                      Format{"Sox8Bit", "sox", "-b 8", 11025, 1},
                      Format{"SoxMono16Bit", "sox", "-b 16", 16000, 1},
                      Format{"Sox24BitExtensible", "sox", "-b 24", 48000, 2},
                      Format{"Sox32BitInteger", "sox", "-b 32 -e signed-integer", 96000, 2},
                      Format{"Sox32BitFloat", "sox", "-b 32 -e floating-point", 44100, 2},
                      Format{"Sox64BitFloat", "sox", "-b 64 -e floating-point", 192000, 2},
                      Format{"SoxW64", "sox", "-b 16 -t w64", 44100, 2},
                      Format{"FfmpegALaw", "ffmpeg", "-c:a pcm_alaw", 8000, 1},
                      Format{"FfmpegULaw", "ffmpeg", "-c:a pcm_mulaw", 8000, 2},
                      Format{"FfmpegImaAdpcm", "ffmpeg", "-c:a adpcm_ima_wav", 8000, 1},
                      Format{"FfmpegMsAdpcm", "ffmpeg", "-c:a adpcm_ms", 11025, 2},
                      Format{"FfmpegGsm", "ffmpeg", "-c:a libgsm_ms", 8000, 1},
                      Format{"Ffmpeg8Bit", "ffmpeg", "-c:a pcm_u8", 22050, 2},
                      Format{"Ffmpeg24Bit", "ffmpeg", "-c:a pcm_s24le", 48000, 1},
                      Format{"Ffmpeg32BitInteger", "ffmpeg", "-c:a pcm_s32le", 32000, 2},
                      Format{"Ffmpeg32BitFloat", "ffmpeg", "-c:a pcm_f32le", 44100, 1},
                      Format{"Ffmpeg64BitFloat", "ffmpeg", "-c:a pcm_f64le", 88200, 2},
                      Format{"FfmpegRf64", "ffmpeg", "-c:a pcm_s16le -rf64 always", 44100, 2},
                      Format{"FfmpegRf6424Bit", "ffmpeg", "-c:a pcm_s24le -rf64 always", 96000, 2},
                      Format{"FfmpegW64", "ffmpeg", "-c:a pcm_s16le -f w64", 8000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
