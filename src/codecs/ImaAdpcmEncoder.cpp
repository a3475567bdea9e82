/*
 * Codes each sample as a 4-bit, quantized difference from a running prediction, with a step size
 * that grows after large differences and shrinks after small ones. encode() walks the blocks,
 * encodeBlock() writes the header and packs the codes in pairs, and encodeSample() updates the
 * channel's state just as a decoder would from the code alone. The step index in m_state outlives
 * a block, so blocks must be encoded in stream order, with reset() before an unrelated stream.
 */
#include "codecs/ImaAdpcmEncoder.h"

#include <algorithm>

namespace {

constexpr int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

ImaAdpcmEncoder::ImaAdpcmEncoder(uint16_t channels, uint16_t blockAlign)
    : m_channels(channels),
      m_blockAlign(blockAlign),
      m_framesPerBlock(framesPerBlock(channels, blockAlign)),
      m_state(channels) {}

uint32_t ImaAdpcmEncoder::framesPerBlock(uint16_t channels, uint16_t blockAlign) {
    // The extra frame is the one held in the header: 1024 bytes mono give 1020 * 2 + 1 = 2041. The
    // arithmetic is unsigned, so blockAlign must cover the headers, and channels must not be 0.
    return (blockAlign - 4u * channels) * 2u / channels + 1u;
}

void ImaAdpcmEncoder::encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) {
    const size_t blockFrameBytes = static_cast<size_t>(m_framesPerBlock) * m_channels * 2;
    for (uint32_t b = 0; b < blocks; ++b) {
        encodeBlock(frames + b * blockFrameBytes, out + static_cast<size_t>(b) * m_blockAlign);
    }
}

void ImaAdpcmEncoder::reset() { std::fill(m_state.begin(), m_state.end(), Channel{}); }

void ImaAdpcmEncoder::encodeBlock(const uint8_t* frames, uint8_t* block) {
    for (uint16_t c = 0; c < m_channels; ++c) {
        Channel& state = m_state[c];
        // Restarting from the exact sample drops the error built up in the previous block; only
        // the index carries over.
        state.predictor = sampleAt(frames, c);
        const auto first = static_cast<int16_t>(state.predictor);
        std::memcpy(block + 4 * c, &first, 2);
        block[4 * c + 2] = static_cast<uint8_t>(state.index);
        block[4 * c + 3] = 0;
    }
    uint8_t* code = block + 4 * m_channels;
    if (m_channels == 1) {
        // The frame count is odd for mono, so the frames after the first pair up exactly.
        for (uint32_t i = 1; i < m_framesPerBlock; i += 2) {
            const uint8_t low = encodeSample(m_state[0], sampleAt(frames, i));
            const uint8_t high = encodeSample(m_state[0], sampleAt(frames, i + 1));
            *code++ = static_cast<uint8_t>(low | (high << 4));
        }
        return;
    }
    // Stereo: 4 bytes (8 codes) of the left channel, then 4 of the right.
    for (uint32_t group = 1; group < m_framesPerBlock; group += 8) {
        // Each group reads 8 frames and writes 8 bytes, so the frame count less one must be a
        // multiple of 8, as it is when blockAlign is.
        for (uint16_t c = 0; c < 2; ++c) {
            for (uint32_t k = 0; k < 8; k += 2) {
                const uint8_t low = encodeSample(m_state[c], sampleAt(frames, (group + k) * 2 + c));
                const uint8_t high =
                    encodeSample(m_state[c], sampleAt(frames, (group + k + 1) * 2 + c));
                *code++ = static_cast<uint8_t>(low | (high << 4));
            }
        }
    }
}

uint8_t ImaAdpcmEncoder::encodeSample(Channel& state, int sample) {
    int step = kSteps[state.index];
    int diff = sample - state.predictor;
    uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // delta sums the same truncated fractions of the step that a decoder adds up from the code
    // bits. From predictor 0 and index 0 (step 7), sample 10 sets bits 4 and 2: delta is 0 + 7 + 3
    // = 10, the code 6, the new index 6.
    int delta = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        delta += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 2;
        diff -= step;
        delta += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 1;
        delta += step;
    }
    state.predictor = std::clamp(state.predictor + ((code & 8) ? -delta : delta), -32768, 32767);
    state.index = std::clamp(state.index + kIndexShift[code & 7], 0, 88);
    return code;
}
