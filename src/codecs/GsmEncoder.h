#pragma once

#include "codecs/BlockEncoder.h"

struct gsm_state;

// GSM 06.10 through libgsm in the WAV framing: two 160-sample frames packed
// into one 65-byte block. Mono only. The speech coder's state runs on across
// blocks.
class GsmEncoder : public BlockEncoder {
  public:
    static constexpr uint32_t kFramesPerBlock = 320;
    static constexpr uint16_t kBlockAlign = 65;

    GsmEncoder();
    ~GsmEncoder() override;
    GsmEncoder(const GsmEncoder&) = delete;
    GsmEncoder& operator=(const GsmEncoder&) = delete;

    uint32_t framesPerBlock() const override { return kFramesPerBlock; }
    uint32_t blockAlign() const override { return kBlockAlign; }
    void encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) override;
    void reset() override;

  private:
    gsm_state* m_gsm = nullptr;
};
