#pragma once

#include <array>
#include <vector>

#include "codecs/BlockEncoder.h"

// Microsoft ADPCM as WAV files hold it: per block and channel a predictor
// (one of the seven standard coefficient pairs), a starting delta and two
// starting samples, then 4-bit codes, high nibble first, channels interleaved.
// Each block uses the predictor that fits it best; the delta runs on from
// block to block.
class MsAdpcmEncoder : public BlockEncoder {
  public:
    static constexpr int kCoefficientCount = 7;
    static const std::array<std::array<int16_t, 2>, kCoefficientCount> kCoefficients;

    MsAdpcmEncoder(uint16_t channels, uint16_t blockAlign);

    // (blockAlign - 7 * channels) * 2 / channels + 2
    static uint32_t framesPerBlock(uint16_t channels, uint16_t blockAlign);

    uint32_t framesPerBlock() const override { return m_framesPerBlock; }
    uint32_t blockAlign() const override { return m_blockAlign; }
    void encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) override;
    void reset() override;

  private:
    struct Channel {
        int sample1 = 0;  // the latest sample
        int sample2 = 0;  // the one before it
        int delta = 16;
    };
    void encodeBlock(const uint8_t* frames, uint8_t* block);
    // Squared error of predicting one channel of the block from its own
    // samples with predictor `p`: picks the predictor without coding trials.
    int64_t predictionError(const uint8_t* frames, uint16_t c, int p) const;
    static uint8_t encodeSample(Channel& state, int p, int sample);

    uint16_t m_channels;
    uint16_t m_blockAlign;
    uint32_t m_framesPerBlock;
    std::vector<int> m_delta;  // per channel, carried between blocks
};
