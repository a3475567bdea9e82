#pragma once

#include <cstdint>

// One compressed format's encoder: turns framesPerBlock() interleaved 16-bit
// frames into blockAlign() bytes. State that the format carries from one
// block to the next lives in the encoder; reset() starts it afresh.
class BlockEncoder {
public:
    virtual ~BlockEncoder() = default;
    virtual uint32_t framesPerBlock() const = 0;
    virtual uint32_t blockAlign() const = 0;
    virtual void encodeBlock(const int16_t* frames, uint8_t* block) = 0;
    virtual void reset() = 0;
};
