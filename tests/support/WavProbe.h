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

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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

// The sizes a RIFF/WAVE file states, read by walking its chunks; offsets are
// those of the chunk headers, 0 where the chunk is missing.
struct StatedSizes {
    uint32_t riff = 0;
    size_t factChunk = 0;
    uint32_t factCount = 0;
    size_t dataChunk = 0;
    uint32_t data = 0;
};

inline StatedSizes statedSizes(const std::vector<uint8_t>& bytes) {
    StatedSizes sizes;
    if (bytes.size() < 12) return sizes;
    sizes.riff = u32At(bytes, 4);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = textAt(bytes, at, 4);
        const uint32_t size = u32At(bytes, at + 4);
        if (id == "fact" && at + 12 <= bytes.size()) {
            sizes.factChunk = at;
            sizes.factCount = u32At(bytes, at + 8);
        }
        if (id == "data") {
            sizes.dataChunk = at;
            sizes.data = size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    return sizes;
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
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Runs a decoder command whose stderr goes to `messages`; the samples it
// writes to stdout, empty when it fails or prints any line but `benign`
// (printed on stderr, so a test failure says why).
inline std::vector<int16_t> decodeQuietly(const std::string& command, const std::string& messages,
                                          const std::string& benign = "") {
    int rc = 0;
    const auto out = runCommand(command + " 2>'" + messages + "'", rc);
    std::ifstream in(messages);
    bool quiet = true;
    for (std::string line; std::getline(in, line);) {
        if (!benign.empty() && line.find(benign) != std::string::npos) continue;
        std::fprintf(stderr, "%s\n", line.c_str());
        quiet = false;
    }
    return rc == 0 && quiet ? toSamples(out) : std::vector<int16_t>{};
}

// Interleaved 16-bit samples as sox decodes the file.
inline std::vector<int16_t> decodeWithSox(const std::string& path) {
    return decodeQuietly("sox -V2 '" + path + "' -t raw -e signed-integer -b 16 -L -",
                         path + ".sox.txt");
}

// The same through ffmpeg. A WAVEFORMATEX names no speaker layout, so ffmpeg
// is told not to guess one (it would say so). Its ADPCM decoders note
// "Multiple frames in a packet." for every ADPCM WAV file, sox's own
// included; only that line is let through.
inline std::vector<int16_t> decodeWithFfmpeg(const std::string& path) {
    return decodeQuietly("ffmpeg -nostdin -v warning -guess_layout_max 0 -i '" + path +
                             "' -f s16le -acodec pcm_s16le -",
                         path + ".ffmpeg.txt", "] Multiple frames in a packet.");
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
