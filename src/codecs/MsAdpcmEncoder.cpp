/*
 * Predicts each sample from the two decoded before it and stores the error as a signed 4-bit
 * multiple of an adaptive delta. For each block and channel, encodeBlock() tries the coefficient
 * pairs through predictionError(), writes the header, then lets encodeSample() code the remaining
 * samples. Prediction runs on decoded values, not the source, so that encoder and decoder stay in
 * step. Only m_delta survives a block, so blocks must come in stream order, with reset() between
 * streams.
 */
#include "codecs/MsAdpcmEncoder.h"

#include <algorithm>
#include <limits>

namespace {

// Factors in 1/256, indexed by the code's unsigned nibble: small codes shrink the delta (230/256),
// while -8, nibble 8, triples it (768/256).
constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};

void putI16(uint8_t* at, int value) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(at, &v, 2);
}

}  // namespace

const std::array<std::array<int16_t, 2>, MsAdpcmEncoder::kCoefficientCount>
    MsAdpcmEncoder::kCoefficients = {
        {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}}};

MsAdpcmEncoder::MsAdpcmEncoder(uint16_t channels, uint16_t blockAlign)
    : m_channels(channels),
      m_blockAlign(blockAlign),
      m_framesPerBlock(framesPerBlock(channels, blockAlign)),
      m_delta(channels, 16) {}

uint32_t MsAdpcmEncoder::framesPerBlock(uint16_t channels, uint16_t blockAlign) {
    // Two frames sit in the header: 1024 bytes mono give 1017 * 2 + 2 = 2036.
    return (blockAlign - 7u * channels) * 2u / channels + 2u;
}

void MsAdpcmEncoder::encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) {
    const size_t blockFrameBytes = static_cast<size_t>(m_framesPerBlock) * m_channels * 2;
    for (uint32_t b = 0; b < blocks; ++b) {
        encodeBlock(frames + b * blockFrameBytes, out + static_cast<size_t>(b) * m_blockAlign);
    }
}

void MsAdpcmEncoder::reset() { std::fill(m_delta.begin(), m_delta.end(), 16); }

void MsAdpcmEncoder::encodeBlock(const uint8_t* frames, uint8_t* block) {
    const uint16_t n = m_channels;
    // Sized for mono or stereo; more channels would overrun these arrays.
    Channel state[2];
    int predictor[2] = {0, 0};
    for (uint16_t c = 0; c < n; ++c) {
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int p = 0; p < kCoefficientCount; ++p) {
            const int64_t error = predictionError(frames, c, p);
            // Strict comparison keeps the lowest index on a tie, so silence selects pair 0.
            if (error < best) {
                best = error;
                predictor[c] = p;
            }
        }
        state[c].sample2 = sampleAt(frames, c);
        state[c].sample1 = sampleAt(frames, n + c);
        state[c].delta = m_delta[c];
        block[c] = static_cast<uint8_t>(predictor[c]);
        // Fields are grouped by kind, not by channel. In stereo the deltas start at byte 2, the
        // later samples at 6, the earlier ones at 10 and the codes at 14.
        putI16(block + n + 2 * c, state[c].delta);
        putI16(block + 3 * n + 2 * c, state[c].sample1);
        putI16(block + 5 * n + 2 * c, state[c].sample2);
    }
    uint8_t* code = block + 7 * n;
    const size_t total = static_cast<size_t>(m_framesPerBlock) * n;
    for (size_t i = 2 * n; i < total; i += 2) {
        // In mono both nibbles belong to channel 0, as successive samples; in stereo they are the
        // left and right of one frame.
        const auto c0 = static_cast<uint16_t>(i % n);
        const auto c1 = static_cast<uint16_t>((i + 1) % n);
        const uint8_t high = encodeSample(state[c0], predictor[c0], sampleAt(frames, i));
        const uint8_t low = encodeSample(state[c1], predictor[c1], sampleAt(frames, i + 1));
        *code++ = static_cast<uint8_t>((high << 4) | low);
    }
    // The next header stores the delta in 16 signed bits, though it may grow past that within a
    // block.
    for (uint16_t c = 0; c < n; ++c) m_delta[c] = std::min(state[c].delta, 32767);
}

int64_t MsAdpcmEncoder::predictionError(const uint8_t* frames, uint16_t c, int p) const {
    const int c1 = kCoefficients[p][0];
    const int c2 = kCoefficients[p][1];
    int before = sampleAt(frames, c);
    int last = sampleAt(frames, m_channels + c);
    int64_t error = 0;
    for (uint32_t f = 2; f < m_framesPerBlock; ++f) {
        const int sample = sampleAt(frames, static_cast<size_t>(f) * m_channels + c);
        const int64_t e = sample - (last * c1 + before * c2) / 256;
        error += e * e;
        before = last;
        last = sample;
    }
    return error;
}

uint8_t MsAdpcmEncoder::encodeSample(Channel& state, int p, int sample) {
    const int predicted =
        (state.sample1 * kCoefficients[p][0] + state.sample2 * kCoefficients[p][1]) / 256;
    const int error = sample - predicted;
    const int half = state.delta / 2;
    // Adding half with the error's sign rounds to nearest; the floor of 16 below keeps the divisor
    // above zero. With samples 100 and 90 before it, pair 1 predicts 110; sample 230 at delta 16
    // gives 128 / 16 = 8, clamped to 7, decoded as 222, and the delta becomes 38.
    int code = (error >= 0 ? error + half : error - half) / state.delta;
    code = std::clamp(code, -8, 7);
    const int decoded = std::clamp(predicted + code * state.delta, -32768, 32767);
    state.sample2 = state.sample1;
    state.sample1 = decoded;
    const auto nibble = static_cast<uint8_t>(code & 0x0F);
    state.delta = std::max(16, (kAdaptation[nibble] * state.delta) / 256);
    return nibble;
}
