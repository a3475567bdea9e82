#pragma once

#include <vector>

#include "codecs/BlockEncoder.h"

// IMA (DVI) ADPCM as WAV files hold it: per channel a 4-byte block header
// (first sample, step index), then 4-bit codes, low nibble first, stereo in
// runs of 8 samples per channel. The step index runs on from block to block.
class ImaAdpcmEncoder : public BlockEncoder {
  public:
    // blockAlign in bytes; frames per block follow from it.
    ImaAdpcmEncoder(uint16_t channels, uint16_t blockAlign);

    // (blockAlign - 4 * channels) * 2 / channels + 1
    static uint32_t framesPerBlock(uint16_t channels, uint16_t blockAlign);

    uint32_t framesPerBlock() const override { return m_framesPerBlock; }
    uint32_t blockAlign() const override { return m_blockAlign; }
    void encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) override;
    void reset() override;

  private:
    struct Channel {
        int predictor = 0;
        int index = 0;
    };
    void encodeBlock(const uint8_t* frames, uint8_t* block);
    static uint8_t encodeSample(Channel& state, int sample);

    uint16_t m_channels;
    uint16_t m_blockAlign;
    uint32_t m_framesPerBlock;
    std::vector<Channel> m_state;
};
