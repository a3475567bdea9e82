#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "format records and WAV headers are written in the host's byte order");

// The format record of a WAV "fmt " chunk as the platform lays it out: 18 bytes,
// packed, little-endian. cbSize extra bytes follow it in a file or buffer.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;  // Microsoft ADPCM
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;

// A whole record: the 18-byte head and its cbSize extra bytes.
struct FormatRecord {
    WAVEFORMATEX wfx{};
    std::vector<uint8_t> extra;

    // Reads the head and head.cbSize extra bytes; length must cover them.
    // Returns false (record untouched) when it does not.
    static bool fromBytes(const uint8_t* bytes, size_t length, FormatRecord& record) {
        if (length < sizeof(WAVEFORMATEX)) return false;
        WAVEFORMATEX head;
        std::memcpy(&head, bytes, sizeof head);
        if (length < sizeof head + head.cbSize) return false;
        record.wfx = head;
        record.extra.assign(bytes + sizeof head, bytes + sizeof head + head.cbSize);
        return true;
    }

    // 18 + cbSize bytes, as they go into a "fmt " chunk.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(sizeof(WAVEFORMATEX) + extra.size());
        WAVEFORMATEX head = wfx;
        head.cbSize = static_cast<uint16_t>(extra.size());
        std::memcpy(out.data(), &head, sizeof head);
        if (!extra.empty()) std::memcpy(out.data() + sizeof head, extra.data(), extra.size());
        return out;
    }

    bool operator==(const FormatRecord& other) const { return bytes() == other.bytes(); }
};
