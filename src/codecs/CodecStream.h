#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/ConversionStream.h"

class PcmConverter;
class BlockEncoder;

// The program's conversion stream: 16-bit (or 8-bit) PCM in, any format of the
// codec table out. PCM destinations go through PcmConverter; compressed ones
// take PCM of their own rate and channel count and encode it block by block.
// Whole source blocks are converted; ACM_STREAMCONVERTF_END also converts a
// last partial block, padded with silence, and flushes the resampler.
class CodecStream : public ConversionStream {
  public:
    CodecStream();
    ~CodecStream() override;

    int32_t open(const FormatRecord& source, const FormatRecord& destination,
                 uint32_t flags) override;
    int32_t size(uint32_t input, uint32_t& output, uint32_t flags) override;
    int32_t prepareHeader(StreamHeader& header, uint32_t flags) override;
    int32_t convert(StreamHeader& header, uint32_t flags) override;
    int32_t unprepareHeader(StreamHeader& header, uint32_t flags) override;
    int32_t close() override;

  private:
    void encodeBlocks(StreamHeader& header, bool end);

    FormatRecord m_source;
    FormatRecord m_destination;
    std::unique_ptr<PcmConverter> m_pcm;
    std::unique_ptr<BlockEncoder> m_encoder;
    std::vector<int16_t> m_padded;  // the last partial block, filled up with silence
};
