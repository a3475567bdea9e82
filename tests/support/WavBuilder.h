#pragma once

// Crafts RIFF/WAVE files byte by byte, so tests can make every layout the reader
// must accept or refuse.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace wav {

inline std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A chunk with its pad byte; sizeField overrides the size in the header.
inline std::string chunk(const std::string& id, const std::string& body, int64_t sizeField = -1) {
    std::string out =
        id + le32(static_cast<uint32_t>(sizeField < 0 ? body.size() : sizeField)) + body;
    if (body.size() % 2) out += '\0';
    return out;
}

inline std::string riff(const std::string& form, const std::string& chunks) {
    return chunk("RIFF", form + chunks);
}

// A format chunk of chunkSize bytes (16, 18, or more with zero bytes after cbSize).
inline std::string fmt(uint16_t channels, uint32_t rate, uint16_t bits, size_t chunkSize = 18,
                       uint16_t tag = 1) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string body =
        le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    if (chunkSize >= 18) body += le16(0);
    body.resize(chunkSize, '\0');
    return chunk("fmt ", body);
}

// A WAVE_FORMAT_EXTENSIBLE format chunk whose sub-format GUID starts with
// subFormat (1 PCM, 3 float) and goes on as the standard's base GUID does.
inline std::string fmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits,
                                 uint16_t subFormat = 1) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string body = le16(0xFFFE) + le16(channels) + le32(rate) + le32(rate * align) +
                       le16(align) + le16(bits) + le16(22) + le16(bits) + le32(3) +
                       le16(subFormat) +
                       std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return chunk("fmt ", body);
}

// Interleaved 16-bit samples as little-endian bytes.
inline std::string samples(const std::vector<int16_t>& values) {
    std::string out;
    out.reserve(values.size() * 2);
    for (const int16_t v : values) out += le16(static_cast<uint16_t>(v));
    return out;
}

// frames of stereo ramp: left = frame index, right = -frame index (mod 2^16).
inline std::vector<int16_t> ramp(size_t frames) {
    std::vector<int16_t> values;
    values.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        values.push_back(static_cast<int16_t>(i));
        values.push_back(static_cast<int16_t>(-static_cast<int32_t>(i)));
    }
    return values;
}

// A stereo sine: the same tone in both channels.
inline std::vector<int16_t> tone(size_t frames, double hz, uint32_t rate,
                                 double amplitude = 12000.0) {
    std::vector<int16_t> values;
    values.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate)));
        values.push_back(v);
        values.push_back(v);
    }
    return values;
}

// A plain 16-bit PCM WAVE file as the recorder writes it.
inline std::string stereo16(const std::vector<int16_t>& values, uint32_t rate = 44100) {
    return riff("WAVE", fmt(2, rate, 16) + chunk("data", samples(values)));
}

inline void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace wav
