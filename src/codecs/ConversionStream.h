#pragma once

#include <cstdint>

#include "platform/MmResult.h"
#include "platform/WaveFormat.h"

// Result codes of the stream calls.
constexpr int32_t ACMERR_NOTPOSSIBLE = 512;
constexpr int32_t ACMERR_UNPREPARED = 514;

// Flags of convert().
constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x04;  // whole source blocks only
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;       // drop state: a new run begins
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;         // flush: convert and emit all held
// Flags of size().
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00;  // input is a source byte count

// Status bits of StreamHeader::fdwStatus.
constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

// One conversion job: the caller owns both buffers; convert() reads
// cbSrcLength bytes from pbSrc, writes at most cbDstLength bytes to pbDst and
// reports what it took and gave in the two ...Used fields.
struct StreamHeader {
    uint32_t cbStruct = sizeof(StreamHeader);
    uint32_t fdwStatus = 0;
    uint8_t* pbSrc = nullptr;
    uint32_t cbSrcLength = 0;
    uint32_t cbSrcLengthUsed = 0;
    uint8_t* pbDst = nullptr;
    uint32_t cbDstLength = 0;
    uint32_t cbDstLengthUsed = 0;
};

// A synchronous conversion stream from one format record to another, used in
// the order open, size, prepareHeader, convert..., unprepareHeader, close.
// Every call returns MMSYSERR_NOERROR or one of the codes above.
class ConversionStream {
  public:
    virtual ~ConversionStream() = default;
    // ACMERR_NOTPOSSIBLE when this stream cannot turn source into destination.
    virtual int32_t open(const FormatRecord& source, const FormatRecord& destination,
                         uint32_t flags) = 0;
    // Largest output for `input` source bytes; flags must be ACM_STREAMSIZEF_SOURCE.
    virtual int32_t size(uint32_t input, uint32_t& output, uint32_t flags) = 0;
    virtual int32_t prepareHeader(StreamHeader& header, uint32_t flags) = 0;
    virtual int32_t convert(StreamHeader& header, uint32_t flags) = 0;
    virtual int32_t unprepareHeader(StreamHeader& header, uint32_t flags) = 0;
    virtual int32_t close() = 0;
};
