/*
 * Runs one conversion at a time through either a PcmConverter or a BlockEncoder. open creates one
 * of the two, and having neither is what marks the stream as closed, which the other calls answer
 * with MMSYSERR_INVALHANDLE. prepareHeader sets up the working buffers and marks the header,
 * convert accepts only a marked header, and encodeBlocks does the work for compressed formats.
 * Encoder state carries over between convert calls until a START or END flag resets it.
 */
#include "codecs/CodecStream.h"

#include <algorithm>
#include <cstring>

#include "codecs/BlockEncoder.h"
#include "codecs/CodecTable.h"
#include "codecs/PcmConverter.h"

CodecStream::CodecStream() = default;
CodecStream::~CodecStream() = default;

// Bad flags are refused before close, so they leave an open stream untouched; any later failure
// leaves the stream closed. The result of close is ignored because a stream that was not open
// answers with an error there.
int32_t CodecStream::open(const FormatRecord& source, const FormatRecord& destination,
                          uint32_t flags) {
    if (flags != 0) return MMSYSERR_INVALFLAG;
    close();
    if (destination.wfx.wFormatTag == WAVE_FORMAT_PCM) {
        if (!PcmConverter::canConvert(source.wfx, destination.wfx)) return ACMERR_NOTPOSSIBLE;
        m_pcm = std::make_unique<PcmConverter>(source.wfx, destination.wfx);
        if (!m_pcm->ready()) {
            m_pcm.reset();
            return ACMERR_NOTPOSSIBLE;
        }
    } else {
        m_encoder = CodecTable::makeEncoder(source.wfx, destination);
        if (!m_encoder) return ACMERR_NOTPOSSIBLE;
    }
    m_source = source;
    m_destination = destination;
    return MMSYSERR_NOERROR;
}

int32_t CodecStream::size(uint32_t input, uint32_t& output, uint32_t flags) {
    if (!m_pcm && !m_encoder) return MMSYSERR_INVALHANDLE;
    if (flags != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_INVALFLAG;
    if (m_pcm) {
        output = m_pcm->maxOutputBytes(input);
    } else {
        const uint64_t frames = input / m_source.wfx.nBlockAlign;
        // Rounds up, since END turns a partial block into a full one. With 2-byte frames and 320
        // frames per block, 1000 bytes are 500 frames, and (500 + 319) / 320 gives 2 blocks.
        const uint64_t blocks =
            (frames + m_encoder->framesPerBlock() - 1) / m_encoder->framesPerBlock();
        output = static_cast<uint32_t>(blocks * m_encoder->blockAlign());
    }
    // Zero output is an error only for non-empty input, such as a single byte that does not fill
    // one frame.
    return output > 0 || input == 0 ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

int32_t CodecStream::prepareHeader(StreamHeader& header, uint32_t flags) {
    if (!m_pcm && !m_encoder) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (header.cbStruct < sizeof(StreamHeader) || !header.pbSrc || !header.pbDst) {
        return MMSYSERR_INVALPARAM;
    }
    if (m_pcm) {
        m_pcm->reserve(header.cbSrcLength);
    } else {
        // Exactly one block of samples, allocated here so that encodeBlocks can fill it without
        // resizing.
        m_padded.assign(static_cast<size_t>(m_encoder->framesPerBlock()) * m_source.wfx.nChannels,
                        0);
    }
    header.fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t CodecStream::convert(StreamHeader& header, uint32_t flags) {
    if (!m_pcm && !m_encoder) return MMSYSERR_INVALHANDLE;
    constexpr uint32_t known =
        ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
    if (flags & ~known) return MMSYSERR_INVALFLAG;
    if (!(header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header.fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    const bool end = flags & ACM_STREAMCONVERTF_END;
    if (flags & ACM_STREAMCONVERTF_START) {
        if (m_pcm) m_pcm->reset();
        if (m_encoder) m_encoder->reset();
    }
    if (m_pcm) {
        m_pcm->convert(header.pbSrc, header.cbSrcLength, header.pbDst, header.cbDstLength,
                       header.cbSrcLengthUsed, header.cbDstLengthUsed, end);
    } else {
        encodeBlocks(header, end);
    }
    header.fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

void CodecStream::encodeBlocks(StreamHeader& header, bool end) {
    const uint32_t frameBytes = m_source.wfx.nBlockAlign;
    const uint32_t perBlock = m_encoder->framesPerBlock();
    const uint32_t blockBytes = m_encoder->blockAlign();
    const uint32_t frames = header.cbSrcLength / frameBytes;
    const uint32_t room = header.cbDstLength / blockBytes;
    // Limited by both buffers. With 1000 frames, 320 per block and room for 4 blocks, whole is 3,
    // framesUsed 960 and rest 40; with END those 40 frames go into a fourth, padded block.
    const uint32_t whole = std::min(frames / perBlock, room);
    m_encoder->encode(header.pbSrc, whole, header.pbDst);
    uint32_t framesUsed = whole * perBlock;
    uint32_t blocks = whole;
    const uint32_t rest = frames - framesUsed;
    // rest < perBlock keeps the copy inside m_padded. Without END, or without room for another
    // block, the rest is left out of cbSrcLengthUsed, so the caller can see what was not taken.
    if (end && rest > 0 && rest < perBlock && blocks < room) {
        // Overwrites samples left from an earlier partial block, so the padding is silence.
        std::fill(m_padded.begin(), m_padded.end(), int16_t{0});
        std::memcpy(m_padded.data(), header.pbSrc + static_cast<size_t>(framesUsed) * frameBytes,
                    static_cast<size_t>(rest) * frameBytes);
        m_encoder->encode(reinterpret_cast<const uint8_t*>(m_padded.data()), 1,
                          header.pbDst + static_cast<size_t>(blocks) * blockBytes);
        framesUsed += rest;
        ++blocks;
    }
    if (end) m_encoder->reset();
    // Counts whole frames only: trailing bytes that do not fill a frame are not reported as used.
    header.cbSrcLengthUsed = framesUsed * frameBytes;
    header.cbDstLengthUsed = blocks * blockBytes;
}

int32_t CodecStream::unprepareHeader(StreamHeader& header, uint32_t flags) {
    if (!m_pcm && !m_encoder) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!(header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header.fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t CodecStream::close() {
    if (!m_pcm && !m_encoder) return MMSYSERR_INVALHANDLE;
    m_pcm.reset();
    m_encoder.reset();
    m_padded.clear();
    return MMSYSERR_NOERROR;
}
