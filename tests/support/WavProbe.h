#pragma once

// Reading back what the program wrote: raw bytes, header fields, and the
// samples that sox and ffmpeg (real decoders) make of a file.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wavprobe {

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

inline uint16_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}

inline std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + count);
}

// Stdout of a shell command; exitCode gets its status.
inline std::vector<uint8_t> runCommand(const std::string& command, int& exitCode) {
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return out;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
    exitCode = pclose(pipe);
    return out;
}

inline std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Interleaved 16-bit samples as sox decodes the file; empty when sox fails.
inline std::vector<int16_t> decodeWithSox(const std::string& path) {
    int rc = 0;
    const auto out = runCommand("sox -q '" + path + "' -t raw -e signed-integer -b 16 -L - 2>/dev/null", rc);
    return rc == 0 ? toSamples(out) : std::vector<int16_t>{};
}

// The same through ffmpeg.
inline std::vector<int16_t> decodeWithFfmpeg(const std::string& path) {
    int rc = 0;
    const auto out = runCommand("ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le - 2>/dev/null", rc);
    return rc == 0 ? toSamples(out) : std::vector<int16_t>{};
}

// One channel of interleaved samples.
inline std::vector<double> channel(const std::vector<int16_t>& samples, int channels, int which) {
    std::vector<double> out;
    for (size_t i = which; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
}

// Frequency of a steady tone from its rising zero crossings.
inline double zeroCrossingFrequency(const std::vector<double>& signal, double rate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / static_cast<double>(last - first);
}

}  // namespace wavprobe
