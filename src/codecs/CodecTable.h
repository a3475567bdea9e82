#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/WaveFormat.h"

class BlockEncoder;

// One format the conversion stream can produce, with its display texts:
// formatTag names the type ("PCM", "IMA ADPCM"), format its attributes.
struct CodecFormat {
    FormatRecord record;
    std::string formatTag;
    std::string format;
};

// The formats the program can write, and the encoders behind them.
class CodecTable {
  public:
    // Everything the stream can make of `source` (16-bit PCM), type by type.
    // Compressed formats keep the source's rate and channel count.
    static std::vector<CodecFormat> formatsFrom(const WAVEFORMATEX& source);
    // The encoder for a compressed destination the table offers for `source`;
    // null for any other record.
    static std::unique_ptr<BlockEncoder> makeEncoder(const WAVEFORMATEX& source,
                                                     const FormatRecord& destination);
};
