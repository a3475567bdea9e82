#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first frame of a constant-bitrate MP3: an Info tag with LAME's extension,
// carrying no audio. It tells decoders the exact frame and byte counts and the
// encoder delay and padding, so they can trim to the input's length.
//
// A 32 kbit/s frame is too small for the tag, so this frame uses the smallest
// bitrate index of the stream's MPEG version whose frame holds it; decoders take
// it as a tag frame and skip it. It goes out first as a placeholder and is
// completed once the totals are known.
class InfoFrame {
  public:
    struct Format {
        int version;     // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5 (LAME's numbering)
        int sampleRate;  // Hz, of the MP3
        int mode;        // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
        bool copyright;
        bool original;
        int emphasis;  // 0..3
    };

    struct Totals {
        uint32_t audioFrames;  // frames after this one
        uint32_t fileBytes;    // whole file, this frame included
        int encoderDelay;      // samples the encoder put in front
        int encoderPadding;    // samples appended after the input
        uint16_t musicCrc;     // crc16 of every byte after this frame
        uint8_t xingQuality;   // 0..100
        int lowpassHz;
        int bitrateKbps;
        int athType;
        int inputRate;        // Hz
        std::string encoder;  // "LAME3.100"; the first 9 bytes are kept
    };

    // False when the format has no valid header (rate not of the version).
    static bool fits(const Format& format);
    explicit InfoFrame(const Format& format);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    void complete(const Totals& totals);

    // CRC-16 with polynomial 0x8005, bit-reversed (0xA001), as the tag uses.
    static uint16_t crc16(uint16_t crc, const uint8_t* data, size_t size);

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_tagOffset = 0;  // where "Info" starts
    Format m_format;
};
