// Encoding a 10-minute recording through EncoderWAV in 10240-byte capture
// blocks into each output format, side by side with ffmpeg encoding the same
// input file into the same format. Wall-clock seconds per whole file.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "codecs/CodecTable.h"
#include "wavout/EncoderWAV.h"

namespace {

constexpr int kSeconds = 600;
// A 44100 Hz stereo recording has 105,840,000 bytes, which makes 10336 blocks, the last of 9600
// bytes.
constexpr size_t kBlockBytes = 10240;

struct Target {
    const char* key;
    uint32_t rate;  // of the recording and the output
    uint16_t channels;
    const char* tag;  // our table's format type
    int bits;
    // 0 stands for the recording's own rate; setFormat makes the substitution.
    uint32_t outRate;  // PCM output rate (resampled when it differs)
    const char* ffmpegArgs;
};

const Target kTargets[] = {
    {"pcm16_44100_stereo_to_22050", 44100, 2, "PCM", 16, 22050, "-c:a pcm_s16le -ar 22050"},
    {"pcm8_44100_stereo", 44100, 2, "PCM", 8, 44100, "-c:a pcm_u8"},
    {"alaw_44100_stereo", 44100, 2, "CCITT A-Law", 8, 0, "-c:a pcm_alaw"},
    {"mulaw_44100_stereo", 44100, 2, "CCITT u-Law", 8, 0, "-c:a pcm_mulaw"},
    {"ima_adpcm_44100_stereo", 44100, 2, "IMA ADPCM", 4, 0, "-c:a adpcm_ima_wav"},
    {"ms_adpcm_44100_stereo", 44100, 2, "Microsoft ADPCM", 4, 0, "-c:a adpcm_ms"},
    // GSM is mono, and ffmpeg's GSM encoder takes 8000 Hz only.
    {"gsm610_8000_mono", 8000, 1, "GSM 6.10", 0, 0, "-c:a libgsm_ms"},
};

// Set in main before writeInputs. Inputs and results of both encoders go here, and main deletes
// the folder at the end.
std::string g_folder;

std::vector<int16_t> recording(uint32_t rate, uint16_t channels) {
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(rate) * kSeconds * channels);
    for (size_t i = 0; i < static_cast<size_t>(rate) * kSeconds; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            // The second channel's tone is 550 Hz instead of 440, so the channels differ. The peak
            // of 7000 + 3000 stays within 16 bits.
            const double v = 7000 * std::sin(2 * std::numbers::pi * (440 + 110 * c) * t) +
                             3000 * std::sin(2 * std::numbers::pi * 1250 * t);
            out.push_back(static_cast<int16_t>(std::lround(v)));
        }
    }
    return out;
}

// The first call builds both recordings, and the references stay valid until the program ends.
// Anything but 44100 Hz stereo gets the 8000 Hz mono samples, so a target with another rate or
// channel count needs a recording of its own.
const std::vector<int16_t>& samplesFor(uint32_t rate, uint16_t channels) {
    static std::vector<int16_t> stereo44 = recording(44100, 2);
    static std::vector<int16_t> mono8 = recording(8000, 1);
    return rate == 44100 && channels == 2 ? stereo44 : mono8;
}

std::string inputFile(uint32_t rate, uint16_t channels) {
    return g_folder + "/in_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
}

// One whole file: init, the blocks in order, close. The format must have been chosen on wav
// beforehand, and the same object can be passed again for another file.
void encode(EncoderWAV& wav, const Target& t, const std::string& path) {
    const auto& samples = samplesFor(t.rate, t.channels);
    wav.Encoder_EncoderInit(static_cast<int32_t>(t.rate), static_cast<int16_t>(t.channels), path);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const size_t total = samples.size() * 2;
    for (size_t at = 0; at < total; at += kBlockBytes) {
        int32_t used = 0;
        // The last block is cut to what is left, so the read never passes the end of the samples.
        wav.Encoder_Encode(bytes + at, static_cast<int32_t>(std::min(kBlockBytes, total - at)),
                           used);
    }
    wav.Encoder_EncoderClose();
}

void setFormat(EncoderWAV& wav, const Target& t) {
    // Bytes per frame of 16-bit samples: 4 for stereo, which makes 176400 bytes per second at
    // 44100 Hz.
    const auto align = static_cast<uint16_t>(2 * t.channels);
    const WAVEFORMATEX capture{WAVE_FORMAT_PCM, t.channels, t.rate, t.rate * align, align, 16, 0};
    for (const auto& f : CodecTable::formatsFrom(capture)) {
        const uint32_t rate = t.outRate ? t.outRate : t.rate;
        // All four must agree, since one format type can come in several rates, channel counts and
        // sample sizes.
        if (f.formatTag == t.tag && f.record.wfx.nSamplesPerSec == rate &&
            f.record.wfx.nChannels == t.channels && f.record.wfx.wBitsPerSample == t.bits) {
            // Held in a local so that the pointer passed to SetFormat stays valid during the call.
            const auto record = f.record.bytes();
            wav.SetFormat(record.data(), static_cast<int32_t>(record.size()), f.format,
                          f.formatTag);
            return;
        }
    }
    // Without a matching table entry the run stops here, rather than time some other format under
    // this target's name.
    std::abort();
}

void ourEncoder(benchmark::State& state, const Target& t) {
    EncoderWAV wav;
    setFormat(wav, t);
    // Makes sure the samples exist before the timed loop starts, so that generating them is never
    // counted.
    samplesFor(t.rate, t.channels);
    for (auto _ : state) encode(wav, t, g_folder + "/ours_" + t.key + ".wav");
}

void ffmpegEncoder(benchmark::State& state, const Target& t) {
    // -y lets the second iteration overwrite the first one's file, and -nostdin keeps ffmpeg from
    // reading the terminal.
    const std::string command = std::string("ffmpeg -nostdin -v error -y -i '") +
                                inputFile(t.rate, t.channels) + "' " + t.ffmpegArgs + " '" +
                                g_folder + "/ffmpeg_" + t.key + ".wav'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

void writeInputs() {
    EncoderWAV wav;
    // encode reads only the rate and channel count of these targets. The other fields are fillers,
    // and the format is whatever wav is set to.
    encode(wav, {"in", 44100, 2, "PCM", 16, 0, ""}, inputFile(44100, 2));
    // Switches the same encoder to 8000 Hz mono before the second input is written.
    wav.SetPCMFormat(8000, 1, "", "");
    encode(wav, {"in", 8000, 1, "PCM", 16, 0, ""}, inputFile(8000, 1));
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a value already set in the environment. Qt reads the variable when
    // QApplication is built, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    g_folder = (std::filesystem::temp_directory_path() / "quillet-wavout-bench").string();
    std::filesystem::create_directories(g_folder);
    // The ffmpeg benchmarks read these files, so they must exist before any benchmark runs.
    writeInputs();
    for (const Target& t : kTargets) {
        // Each target registers its two encoders next to each other. Real time is used because
        // ffmpeg works in a child process, whose CPU time the benchmark's own clock would miss;
        // two iterations are fixed for both.
        benchmark::RegisterBenchmark((std::string("EncoderWAV/") + t.key).c_str(), ourEncoder, t)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark((std::string("ffmpeg/") + t.key).c_str(), ffmpegEncoder, t)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);
    return 0;
}
