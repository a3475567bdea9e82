// `quillet wav2mp3` on the WAV files people have: each made by sox or ffmpeg in
// one encoding, width, channel count, container and rate, three seconds of a
// 440 Hz sine at half of full scale, some of them then cut or edited as a
// crash or another program leaves them. A file converts to the exact length
// the file itself states (its "fact" chunk, or its data size in whole blocks),
// and the MP3 decodes in ffmpeg and mpg123 without a message, with the tone at
// its pitch and level in both channels; or it is refused with the reader's
// error and leaves no MP3.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Decoders.h"
#include "ProgramLoader.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "mp3/cLameEncoder.h"
#include "platform/PosixFile.h"
#include "platform/RaisedError.h"

namespace {

struct Format {
    const char* name;
    const char* tool;     // "sox", "ffmpeg", or "bytes" for a file written here
    const char* options;  // the output's encoding and container; for "bytes" its layout
    uint32_t rate;
    int channels;
    const char* edit = "";  // done to the file made: "empty" (no audio), "fact-100" (the
                            // fact count lowered by 100), "cut" (the data cut after 60
                            // blocks and a part of one), "dataSize0" (the data size set to 0)
    int32_t error = 0;      // the reader's error that refuses it; 0: it converts
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::string makeCommand(const Format& f, const std::string& path) {
    const std::string rate = std::to_string(f.rate);
    if (std::string(f.tool) == "sox") {
        return "sox -n -r " + rate + " -c " + std::to_string(f.channels) + " " + f.options + " '" +
               path + "' synth 3 sine 440 vol 0.5" +
               (std::string(f.edit) == "empty" ? " trim 0 0" : "");
    }
    std::string tone = "0.5*sin(2*PI*440*t)";
    if (f.channels == 2) tone += "|" + tone;
    return "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + tone + ":s=" + rate + ":d=3' " +
           f.options + " '" + path + "'";
}

uint32_t le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// The chunks of a RIFF/WAVE file: id, offset of the contents, size field.
struct Chunk {
    std::string id;
    size_t at = 0;
    uint32_t size = 0;
};
std::vector<Chunk> chunks(const std::string& bytes) {
    std::vector<Chunk> found;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        found.push_back({bytes.substr(at, 4), at + 8, le(bytes, at + 4, 4)});
        at += 8 + size_t{found.back().size} + (found.back().size & 1);
    }
    return found;
}
const Chunk* find(const std::vector<Chunk>& all, const std::string& id) {
    for (const Chunk& c : all)
        if (c.id == id) return &c;
    return nullptr;
}

// The frames a RIFF/WAVE file states: a compressed format's "fact" count, or
// its data size in whole blocks of the samples per block that its format
// chunk gives, and never more than the whole blocks the file holds. Other
// containers: what ffprobe reads in their headers.
int64_t statedFrames(const std::string& path) {
    const std::string bytes = wav::read(path);
    if (bytes.compare(0, 4, "RIFF") != 0) {
        const std::string count = path + ".count";
        decoders::run(
            "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
            "csv=p=0 '" +
            path + "' >'" + count + "'");
        return std::atoll(wav::read(count).c_str());
    }
    const auto all = chunks(bytes);
    const Chunk *format = find(all, "fmt "), *fact = find(all, "fact"), *data = find(all, "data");
    const uint32_t tag = le(bytes, format->at, 2), align = le(bytes, format->at + 12, 2);
    const bool compressed = tag != 1 && tag != 3 && tag != 0xFFFE;
    const int64_t perBlock = compressed ? le(bytes, format->at + 18, 2) : 1;
    const int64_t present = std::min<int64_t>(data->size, int64_t(bytes.size() - data->at));
    const int64_t whole = present / align * perBlock;
    if (compressed && fact) return std::min<int64_t>(le(bytes, fact->at, 4), whole);
    return std::min<int64_t>(data->size / align * perBlock, whole);
}

// The edit of a row, on the file as sox or ffmpeg made it.
void edit(const Format& f, const std::string& path) {
    const std::string what = f.edit;
    std::string bytes = wav::read(path);
    const auto all = chunks(bytes);
    if (what == "fact-100") {
        const Chunk* fact = find(all, "fact");
        ASSERT_NE(fact, nullptr);
        bytes.replace(fact->at, 4, wav::le32(le(bytes, fact->at, 4) - 100));
    } else if (what == "cut") {
        const Chunk* data = find(all, "data");
        const Chunk* format = find(all, "fmt ");
        bytes.resize(data->at + 60 * le(bytes, format->at + 12, 2) + 2);
    } else if (what == "dataSize0") {
        bytes.replace(find(all, "data")->at - 4, 4, wav::le32(0));
    } else {
        return;
    }
    wav::write(path, bytes);
}

// The files of layout "bytes" rows: 16-bit stereo, one second of the tone.
std::string layout(const Format& f) {
    const std::string audio = wav::samples(wav::tone(f.rate, 440.0, f.rate, 16384));
    const std::string which = f.options;
    if (which == "emptyDataThenList")
        return wav::riff("WAVE", wav::fmt(2, f.rate, 16) + wav::chunk("data", "") +
                                     wav::chunk("LIST", "INFOISFT" + wav::le32(10000) +
                                                            std::string(10000, 'x')));
    if (which == "tag0x55")
        return wav::riff("WAVE", wav::fmt(2, f.rate, 16, 30, 0x55) + wav::chunk("data", audio));
    return wav::riff("WAVE", wav::fmtExtensible(2, f.rate, 16, 0x1234) + wav::chunk("data", audio));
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

TEST_P(InputFormats, ConvertToTheirLengthPitchAndLevelOrAreRefused) {
    const Format& f = GetParam();
    TempDir dir;
    const std::string wavFile = dir.file("tempr.wav"), mp3File = dir.file("tempr.mp3");
    if (std::string(f.tool) == "bytes") {
        wav::write(wavFile, layout(f));
    } else {
        ASSERT_EQ(decoders::run(makeCommand(f, wavFile)), 0) << makeCommand(f, wavFile);
        edit(f, wavFile);
    }

    cLameEncoder encoder(programLoader());
    encoder.setEncodingPreset(0);
    encoder.setWavFile(wavFile);
    encoder.setMp3File(mp3File);
    if (f.error != 0) {
        try {
            encoder.Encode();
            ADD_FAILURE() << "converted";
        } catch (const RaisedError& error) {
            EXPECT_EQ(error.number(), f.error) << error.description();
        }
        EXPECT_FALSE(PosixFile::exists(mp3File));
        EXPECT_FALSE(PosixFile::exists(mp3File + ".part"));
        return;
    }
    encoder.Encode();

    EXPECT_EQ(decoders::probe(mp3File, "sample_rate"), "44100");
    const double expected = double(statedFrames(wavFile)) * 44100.0 / f.rate;
    const decoders::Decoded decoded = decoders::ffmpeg(mp3File), heard = decoders::mpg123(mp3File);
    for (const auto& d : {decoded, heard}) {
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.messages, "");
        // LAME's resampling gives the whole frame below or above a ratio that is none.
        EXPECT_LT(std::abs(double(d.frames()) - expected), 1.0)
            << d.frames() << " frames, " << expected << " stated";
    }
    ASSERT_GE(decoded.frames(), 88200u);
    for (const size_t channel : {0u, 1u}) {
        EXPECT_NEAR(toneFrequency(decoded.samples, channel), 440.0, 2.0) << "channel " << channel;
        EXPECT_NEAR(level(decoded.samples, channel), 0.5 * 32767 / std::sqrt(2.0), 1500.0)
            << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wav2mp3, InputFormats,
    ::testing::Values(
        Format{"SoxALaw", "sox", "-e a-law", 8000, 1},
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
        Format{"FfmpegW64", "ffmpeg", "-c:a pcm_s16le -f w64", 8000, 1},
        // The last block cut by the fact chunk, or by the end of the file.
        Format{"SoxImaAdpcmFactCut", "sox", "-e ima-adpcm", 8000, 1, "fact-100"},
        Format{"FfmpegImaAdpcmFactCut", "ffmpeg", "-c:a adpcm_ima_wav", 8000, 2, "fact-100"},
        Format{"SoxMsAdpcmFactCut", "sox", "-e ms-adpcm", 22050, 2, "fact-100"},
        Format{"FfmpegMsAdpcmFactCut", "ffmpeg", "-c:a adpcm_ms", 11025, 1, "fact-100"},
        Format{"SoxGsmFactCut", "sox", "-e gsm-full-rate", 8000, 1, "fact-100"},
        Format{"SoxGsmTruncated", "sox", "-e gsm-full-rate", 8000, 1, "cut"},
        Format{"FfmpegGsmTruncated", "ffmpeg", "-c:a libgsm_ms", 8000, 1, "cut"},
        Format{"SoxImaAdpcmTruncated", "sox", "-e ima-adpcm", 8000, 1, "cut"},
        Format{"FfmpegMsAdpcmTruncated", "ffmpeg", "-c:a adpcm_ms", 11025, 2, "cut"},
        Format{"AtTheLowestRate", "sox", "-b 16", 1000, 1},
        Format{"EightBitAtTheLowestRate", "sox", "-b 8", 1000, 2},
        // No audio, a rate that does not convert, data that is no PCM.
        Format{"SoxEmpty16BitMono", "sox", "-b 16", 8000, 1, "empty", 29676},
        Format{"SoxEmpty16BitStereo", "sox", "-b 16", 44100, 2, "empty", 29676},
        Format{"SoxEmpty8BitStereo", "sox", "-b 8", 8000, 2, "empty", 29676},
        Format{"SoxEmptyFloat", "sox", "-b 32 -e floating-point", 44100, 1, "empty", 29676},
        Format{"SoxEmptyImaAdpcm", "sox", "-e ima-adpcm", 8000, 1, "empty", 29676},
        Format{"SoxEmptyMsAdpcm", "sox", "-e ms-adpcm", 8000, 2, "empty", 29676},
        Format{"SoxEmptyGsm", "sox", "-e gsm-full-rate", 8000, 1, "empty", 29676},
        Format{"SoxEmptyALaw", "sox", "-e a-law", 8000, 1, "empty", 29676},
        Format{"FloatOfDataSize0", "sox", "-b 32 -e floating-point", 44100, 1, "dataSize0", 29676},
        Format{"EmptyDataThenAList", "bytes", "emptyDataThenList", 44100, 2, "", 29676},
        Format{"MonoAt1Hz", "sox", "-b 16", 1, 1, "", 29675},
        Format{"MonoAt10Hz", "sox", "-b 16", 10, 1, "", 29675},
        Format{"MonoAt100Hz", "sox", "-b 16", 100, 1, "", 29675},
        Format{"MonoAt999Hz", "sox", "-b 16", 999, 1, "", 29675},
        Format{"EightBitAt10Hz", "sox", "-b 8", 10, 2, "", 29675},
        Format{"EightBitAt999Hz", "sox", "-b 8", 999, 1, "", 29675},
        Format{"MonoAt800000Hz", "sox", "-b 16", 800000, 1, "", 29675},
        Format{"EightBitAt800000Hz", "sox", "-b 8", 800000, 1, "", 29675},
        Format{"StereoAt999Hz", "sox", "-b 16", 999, 2, "", 29675},
        Format{"Mp3InAWav", "bytes", "tag0x55", 44100, 2, "", 29671},
        Format{"ExtensibleOfAnUnknownSubFormat", "bytes", "unknownGuid", 44100, 2, "", 29671}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
