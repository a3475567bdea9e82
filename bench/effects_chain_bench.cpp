// Runs the effects processor over a 16-bit PCM WAV file the way the capture
// path does (10240-byte blocks, in place) and reports the time.
//
//     effects_chain_bench chain IN.wav OUT.raw GAIN0 ... GAIN6
//     effects_chain_bench alone IN.wav GAIN0 ... GAIN6
//
// "chain" runs the whole chain (amplifier 3 dB, echo 100 ms at 0.4, phase
// shifter, seven bands with the given gains) once from file to file, for the
// script to time like sox. "alone" runs each effect alone and the chain again
// over the file held in memory and prints ns per sample, best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "effects/clsDSP.h"

namespace {

constexpr size_t kBlockBytes = 10240;
constexpr size_t kBlockSamples = kBlockBytes / 2;

struct Wav {
    int32_t rate = 0;
    int16_t channels = 0;
    std::streamoff dataStart = 0;
    size_t dataBytes = 0;
};

uint32_t le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Finds "fmt " and "data" in a canonical RIFF/WAVE file.
Wav readHeader(std::ifstream& in) {
    Wav wav;
    char riff[12];
    in.read(riff, 12);
    char chunk[8];
    while (in.read(chunk, 8)) {
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::vector<char> fmt(size);
            in.read(fmt.data(), size);
            std::memcpy(&wav.channels, fmt.data() + 2, 2);
            std::memcpy(&wav.rate, fmt.data() + 4, 4);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            wav.dataStart = in.tellg();
            wav.dataBytes = size;
            return wav;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    std::cerr << "no data chunk\n";
    std::exit(2);
}

void configure(clsDSP& dsp, const Wav& wav, const float* gains, int32_t effects) {
    dsp.setSampleRate(wav.rate);
    dsp.setChannels(wav.channels);
    dsp.setAmplifyDB(3);
    dsp.setEchoLength(100);
    dsp.setEchoAmp(0.4f);
    for (int32_t i = 0; i < 7; ++i) {
        dsp.setEqualizerBandGainDB(i, gains[i]);
    }
    dsp.setEffectsUsed(effects);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// File to file in capture-sized blocks.
void chainFromFile(const char* inPath, const char* outPath, const float* gains) {
    std::ifstream in(inPath, std::ios::binary);
    const Wav wav = readHeader(in);
    std::ofstream out(outPath, std::ios::binary);
    clsDSP dsp;
    configure(dsp, wav, gains, 15);
    std::vector<int16_t> block(kBlockSamples);
    size_t left = wav.dataBytes;
    while (left > 0) {
        const size_t bytes = left < kBlockBytes ? left : kBlockBytes;
        block.resize(bytes / 2);
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(bytes));
        dsp.ProcessSamples(block);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
}

double inMemory(const Wav& wav, const std::vector<int16_t>& samples, const float* gains,
                int32_t effects) {
    clsDSP dsp;
    configure(dsp, wav, gains, effects);
    std::vector<int16_t> work = samples;
    std::vector<int16_t> block(kBlockSamples);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < work.size(); at += kBlockSamples) {
        const size_t n = std::min(kBlockSamples, work.size() - at);
        block.assign(work.begin() + static_cast<long>(at),
                     work.begin() + static_cast<long>(at + n));
        dsp.ProcessSamples(block);
        std::copy(block.begin(), block.end(), work.begin() + static_cast<long>(at));
    }
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const bool chain = argc == 11 && std::strcmp(argv[1], "chain") == 0;
    const bool alone = argc == 10 && std::strcmp(argv[1], "alone") == 0;
    if (!chain && !alone) {
        std::cerr << "usage: effects_chain_bench chain IN.wav OUT.raw GAIN0 ... GAIN6\n"
                     "       effects_chain_bench alone IN.wav GAIN0 ... GAIN6\n";
        return 2;
    }
    float gains[7];
    for (int i = 0; i < 7; ++i) {
        gains[i] = std::strtof(argv[argc - 7 + i], nullptr);
    }
    if (chain) {
        chainFromFile(argv[2], argv[3], gains);
        return 0;
    }

    std::ifstream in(argv[2], std::ios::binary);
    const Wav wav = readHeader(in);
    std::vector<int16_t> samples(wav.dataBytes / 2);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * 2));
    const struct {
        const char* name;
        int32_t bits;
    } runs[] = {{"amplifier", clsDSP::FxAmplify},
                {"echo", clsDSP::FxEcho},
                {"phaser", clsDSP::FxPhaseShift},
                {"equalizer", clsDSP::FxEqualizer},
                {"chain", 15}};
    for (const auto& run : runs) {
        double s = inMemory(wav, samples, gains, run.bits);
        for (int again = 1; again < 3; ++again) {
            s = std::min(s, inMemory(wav, samples, gains, run.bits));
        }
        std::printf("%-10s %.3f s  %.2f ns/sample\n", run.name, s,
                    s * 1e9 / static_cast<double>(samples.size()));
    }
    return 0;
}
