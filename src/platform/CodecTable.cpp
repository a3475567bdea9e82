/*
 * Offers no formats and makes no encoder, whatever wave format it gets.
 */
#include "platform/CodecTable.h"

#include "platform/BlockEncoder.h"

std::vector<CodecFormat> CodecTable::formatsFrom(const WAVEFORMATEX&) { return {}; }

std::unique_ptr<BlockEncoder> CodecTable::makeEncoder(const WAVEFORMATEX&, const FormatRecord&) {
    return nullptr;
}
