/*
 * Converts between the four header bytes and their fields, and works out frame sizes. The static
 * lookups take the raw version bits and answer 0 or -1 for what the tables lack; read relies on
 * this to reject a header, and the member length() needs a header that passed such a check.
 */
#include "mp3/Mp3FrameHeader.h"

#include <initializer_list>

namespace {

constexpr int kBitratesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitratesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 144, 160, 0};
// By version bits: MPEG-2.5, reserved, MPEG-2, MPEG-1.
constexpr int kRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

constexpr int kLayer3 = 1;  // the header's layer bits

}  // namespace

bool Mp3FrameHeader::read(const uint8_t* p, Mp3FrameHeader& header) {
    // The sync is eleven set bits: all of the first byte and the top three of the second.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != kLayer3) return false;
    Mp3FrameHeader found;
    found.version = (p[1] >> 3) & 3;
    found.bitrateIndex = p[2] >> 4;
    found.rateIndex = (p[2] >> 2) & 3;
    // A zero rate let through here would make length() divide by zero.
    if (found.bitrateKbps() == 0 || found.sampleRate() == 0) return false;
    found.padding = (p[2] >> 1) & 1;
    found.mode = p[3] >> 6;
    found.modeExtension = (p[3] >> 4) & 3;
    found.copyright = (p[3] >> 3) & 1;
    found.original = (p[3] >> 2) & 1;
    found.emphasis = p[3] & 3;
    header = found;
    return true;
}

void Mp3FrameHeader::write(uint8_t* p) const {
    p[0] = 0xFF;
    // version, bitrateIndex, rateIndex and mode go in unmasked, so a value out of range would
    // spill into neighbouring bits. MPEG-1 gives 0xE0 | 0x18 | 2 | 1 = 0xFB.
    p[1] = static_cast<uint8_t>(0xE0 | version << 3 | kLayer3 << 1 | 1);  // 1: no CRC
    p[2] = static_cast<uint8_t>(bitrateIndex << 4 | rateIndex << 2 | (padding ? 2 : 0));
    p[3] = static_cast<uint8_t>(mode << 6 | (modeExtension & 3) << 4 | (copyright ? 8 : 0) |
                                (original ? 4 : 0) | (emphasis & 3));
}

size_t Mp3FrameHeader::length() const {
    return length(version, bitrateKbps(), sampleRate()) + (padding ? 1 : 0);
}

int Mp3FrameHeader::bitrateKbps(int version, int index) {
    if (version < 0 || version > 3 || version == 1 || index < 0 || index > 15) return 0;
    return version == kMpeg1 ? kBitratesMpeg1[index] : kBitratesMpeg2[index];
}

int Mp3FrameHeader::sampleRate(int version, int index) {
    if (version < 0 || version > 3 || index < 0 || index > 2) return 0;
    return kRates[version][index];
}

int Mp3FrameHeader::findRateIndex(int version, int rate) {
    for (int i = 0; i < 3; ++i)
        if (rate != 0 && sampleRate(version, i) == rate) return i;
    // The test for a nonzero rate above keeps 0 from matching the zeros of the reserved version.
    return -1;
}

bool Mp3FrameHeader::isMp3Rate(int64_t rate) {
    // The upper bound comes before the cast, so a large 64-bit rate cannot wrap to a valid one.
    for (const int version : {kMpeg25, kMpeg2, kMpeg1})
        if (rate > 0 && rate <= 48000 && findRateIndex(version, static_cast<int>(rate)) >= 0)
            return true;
    return false;
}

size_t Mp3FrameHeader::length(int version, int kbps, int rate) {
    // Samples per frame / 8 * 1000: 1152 for MPEG-1, 576 otherwise. 128 kbit/s at 44100 Hz gives
    // 417 bytes, rounded down; padding makes it 418.
    const int perKbps = version == kMpeg1 ? 144000 : 72000;
    return static_cast<size_t>(perKbps * kbps / rate);
}
