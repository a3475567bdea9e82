#pragma once

#include <cstdint>
#include <cstring>

// One compressed format's encoder: turns blocks of framesPerBlock()
// interleaved 16-bit frames into blockAlign() bytes each. State that the
// format carries from one block to the next lives in the encoder; reset()
// starts it afresh.
class BlockEncoder {
  public:
    virtual ~BlockEncoder() = default;
    virtual uint32_t framesPerBlock() const = 0;
    virtual uint32_t blockAlign() const = 0;
    // Encodes `blocks` whole blocks read from `frames` (little-endian 16-bit
    // samples at any address) into blocks * blockAlign() bytes at `out`.
    virtual void encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) = 0;
    virtual void reset() = 0;

  protected:
    static int16_t sampleAt(const uint8_t* frames, size_t index) {
        int16_t value;
        std::memcpy(&value, frames + 2 * index, 2);
        return value;
    }
};
