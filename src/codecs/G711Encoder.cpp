/*
 * Turns 16-bit samples into 8-bit logarithmic codes by table lookup. The coding functions run only
 * while a table is being filled; encode() then indexes the table its constructor picked.
 */
#include "codecs/G711Encoder.h"

namespace {

// Segment of a magnitude: the index of the first end not below it, 8 when past all.
int segment(int value, const int (&ends)[8]) {
    for (int i = 0; i < 8; ++i) {
        if (value <= ends[i]) return i;
    }
    return 8;
}

uint8_t aLaw(int16_t sample) {
    static const int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    const int seg = segment(value, ends);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    // Segments 0 and 1 share one step size, hence the fixed shift. Sample 1000 gives value 125,
    // segment 2, code 0x2F and, after the mask, 0xFA.
    code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

uint8_t muLaw(int16_t sample) {
    static const int ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    constexpr int kBias = 0x84;
    constexpr int kClip = 8159;
    int value = sample >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    // The largest magnitude becomes 8159 + 33 = 8192, one past the last end, and leaves through
    // the segment 8 exit.
    if (value > kClip) value = kClip;
    value += kBias >> 2;
    const int seg = segment(value, ends);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

template <uint8_t (*Code)(int16_t)>
const std::array<uint8_t, 65536>* tableOf() {
    // Built on first use, once per law, and shared by its encoders. Entry i holds the code of
    // sample i - 32768, the offset encode() adds back.
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (int i = 0; i < 65536; ++i)
            t[static_cast<size_t>(i)] = Code(static_cast<int16_t>(i - 32768));
        return t;
    }();
    return &table;
}

}  // namespace

G711Encoder::G711Encoder(Law law, uint16_t channels)
    : m_channels(channels), m_table(law == Law::A ? tableOf<aLaw>() : tableOf<muLaw>()) {}

void G711Encoder::encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) {
    const auto& table = *m_table;
    const size_t count = static_cast<size_t>(blocks) * m_channels;
    for (size_t i = 0; i < count; ++i)
        out[i] = table[static_cast<size_t>(sampleAt(frames, i) + 32768)];
}
