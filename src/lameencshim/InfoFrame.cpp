/*
 * Builds the tag frame in two steps. The constructor picks a frame size, zero-fills it and writes
 * the header and the four identifying letters, which is enough for a placeholder. Later complete
 * fills in counts, delays and checksums at fixed offsets from m_tagOffset without changing the
 * size, so the result can overwrite the placeholder in place. The helpers turn LAME's version and
 * mode numbers into header and tag codes. Callers ask fits before constructing and keep a running
 * crc16 over the audio for the totals.
 */
#include "lameencshim/InfoFrame.h"

#include <algorithm>
#include <array>

#include "mp3/Mp3FrameHeader.h"

namespace {

constexpr size_t kXingSize = 4 + 4 + 4 + 4 + 100 + 4;  // id, flags, frames, bytes, TOC, quality
constexpr size_t kLameSize = 36;
constexpr uint32_t kXingFlags = 0x0F;  // frames, bytes, TOC and quality present

// The header's version bits of LAME's version number; the reserved bits (1),
// which have no rates, for a number LAME does not use.
int headerVersion(const InfoFrame::Format& format) {
    static constexpr int versions[3] = {Mp3FrameHeader::kMpeg2, Mp3FrameHeader::kMpeg1,
                                        Mp3FrameHeader::kMpeg25};
    return format.version >= 0 && format.version <= 2 ? versions[format.version] : 1;
}

int rateIndex(const InfoFrame::Format& format) {
    return Mp3FrameHeader::findRateIndex(headerVersion(format), format.sampleRate);
}

// The side information lies between the 4-byte header and the tag, so the tag starts at 4 + 32 =
// 36 for MPEG-1 stereo and at 4 + 9 = 13 for MPEG-2 mono.
size_t sideInfoSize(const InfoFrame::Format& format) {
    const bool mono = format.mode == 3;
    if (format.version == 1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

size_t frameSize(const InfoFrame::Format& format, int bitrateIndex) {
    const int version = headerVersion(format);
    return Mp3FrameHeader::length(version, Mp3FrameHeader::bitrateKbps(version, bitrateIndex),
                                  format.sampleRate);
}

void putBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void putBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

std::array<uint16_t, 256> crcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        table[i] = crc;
    }
    return table;
}

// LAME tag stereo-mode code: 0 mono, 1 stereo, 2 dual channel, 3 joint stereo.
int tagStereoMode(int mode) {
    static constexpr int codes[4] = {1, 3, 2, 0};
    return mode >= 0 && mode < 4 ? codes[mode] : 7;
}

int tagSourceRate(int rate) {
    if (rate <= 32000) return 0;
    if (rate == 44100) return 1;
    if (rate == 48000) return 2;
    return 3;
}

}  // namespace

bool InfoFrame::fits(const Format& format) {
    return rateIndex(format) >= 0 && format.mode >= 0 && format.mode < 4;
}

InfoFrame::InfoFrame(const Format& format) : m_format(format) {
    m_tagOffset = 4 + sideInfoSize(format);
    const size_t needed = m_tagOffset + kXingSize + kLameSize;
    // For MPEG-1 stereo at 44100 Hz the tag ends at 36 + 120 + 36 = 192 bytes: the 56 kbit/s frame
    // has 182 and is passed over, the 64 kbit/s one has 208 and is taken.
    int index = 1;
    while (index < 14 && frameSize(format, index) < needed) ++index;

    m_bytes.assign(frameSize(format, index), 0);
    Mp3FrameHeader header;
    header.version = headerVersion(format);
    header.bitrateIndex = index;
    header.rateIndex = rateIndex(format);
    header.mode = format.mode;
    header.copyright = format.copyright;
    header.original = format.original;
    header.emphasis = format.emphasis;
    header.write(m_bytes.data());
    std::copy_n("Info", 4, m_bytes.begin() + static_cast<std::ptrdiff_t>(m_tagOffset));
}

void InfoFrame::complete(const Totals& totals) {
    uint8_t* xing = m_bytes.data() + m_tagOffset;
    putBig32(xing + 4, kXingFlags);
    putBig32(xing + 8, totals.audioFrames);
    putBig32(xing + 12, totals.fileBytes);
    for (int i = 0; i < 100; ++i)
        xing[16 + i] = static_cast<uint8_t>(i * 256 / 100);  // constant bitrate: linear
    putBig32(xing + 116, totals.xingQuality);

    uint8_t* lame = xing + kXingSize;
    std::fill_n(lame, 9, ' ');
    std::copy_n(totals.encoder.begin(), std::min<size_t>(9, totals.encoder.size()), lame);
    lame[9] = 0x01;  // tag revision 0, constant bitrate
    lame[10] = static_cast<uint8_t>(std::clamp((totals.lowpassHz + 50) / 100, 0, 255));
    // 11..18: peak and replay gain, not measured
    lame[19] = static_cast<uint8_t>(
        0x10 | (totals.athType & 0x0F));  // new psychoacoustic tuning, ATH type
    lame[20] = static_cast<uint8_t>(std::clamp(totals.bitrateKbps, 0, 255));
    // Two 12-bit numbers share three bytes: delay 576 (0x240) and padding 1000 (0x3E8) are stored
    // as 24 03 E8.
    const int delay = std::clamp(totals.encoderDelay, 0, 4095);
    const int padding = std::clamp(totals.encoderPadding, 0, 4095);
    lame[21] = static_cast<uint8_t>(delay >> 4);
    lame[22] = static_cast<uint8_t>((delay & 0x0F) << 4 | padding >> 8);
    lame[23] = static_cast<uint8_t>(padding);
    lame[24] = static_cast<uint8_t>(tagSourceRate(totals.inputRate) << 6 |
                                    tagStereoMode(m_format.mode) << 2 | 1);
    // 25: MP3 gain, 26..27: preset and surround, none
    putBig32(lame + 28, totals.fileBytes);
    putBig16(lame + 32, totals.musicCrc);
    // The tag's own checksum covers everything from the frame header up to its own two bytes, the
    // music CRC included, so it has to be written last.
    const size_t crcEnd = static_cast<size_t>(lame + 34 - m_bytes.data());
    putBig16(lame + 34, crc16(0, m_bytes.data(), crcEnd));
}

// Passing the previous result back as crc continues the sum, so data taken in chunks gives the
// same value as in one run; an empty chunk leaves it unchanged.
uint16_t InfoFrame::crc16(uint16_t crc, const uint8_t* data, size_t size) {
    static const std::array<uint16_t, 256> table = crcTable();
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}
