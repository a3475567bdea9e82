#pragma once

#include <array>

#include "codecs/BlockEncoder.h"

// CCITT G.711 companding, A-law or u-law: one byte per sample, a block is one
// frame. Stateless.
class G711Encoder : public BlockEncoder {
  public:
    enum class Law { A, Mu };
    G711Encoder(Law law, uint16_t channels);

    uint32_t framesPerBlock() const override { return 1; }
    uint32_t blockAlign() const override { return m_channels; }
    void encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) override;
    void reset() override {}

  private:
    uint16_t m_channels;
    const std::array<uint8_t, 65536>* m_table;
};
