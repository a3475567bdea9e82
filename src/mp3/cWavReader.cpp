/*
 * Opens a RIFF WAVE file, accepts only 16-bit stereo PCM and delivers its audio block by block.
 * OpenFile checks the RIFF form, the format chunk and the data chunk in that order, then allocates
 * the buffer, so the buffer size has to be set beforehand. After that the position of m_hMmio is
 * the one cursor: Read advances it, the seek methods move it, and what remains is worked out from
 * it with m_lngDataStart and m_lngDataLen. Once the file is open, a failed check closes it again
 * before raising.
 */
#include "mp3/cWavReader.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/RaisedError.h"

namespace {

// Builds the value byte by byte, so neither host byte order nor alignment matters: 0x44, 0xAC
// gives 0xAC44, 44100.
uint16_t littleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t littleEndian32(const uint8_t* p) {
    // Both halves are widened before the shift, so a high half of 0x8000 or more never reaches the
    // sign bit of an int.
    return static_cast<uint32_t>(littleEndian16(p)) | static_cast<uint32_t>(littleEndian16(p + 2))
                                                          << 16;
}

}  // namespace

cWavReader::~cWavReader() { CloseFile(); }

void cWavReader::setFilename(const std::string& sFile) {
    // When opening fails the old name stays, although the file it named is already closed by then.
    if (OpenFile(sFile)) m_filename = sFile;
}

void cWavReader::CloseFile() {
    // A repeated call does nothing. m_wfx keeps its old values after closing, which is why
    // SampleRate asks isOpen first.
    if (!isOpen()) return;
    m_hMmio.close();
    FreeReadBuffer();
    m_lngReadBytes = 0;
    m_lngDataStart = 0;
    m_lngDataLen = 0;
}

bool cWavReader::OpenFile(const std::string& sSoundFile) {
    CloseFile();
    if (sSoundFile.empty()) return false;
    if (!m_hMmio.open(sSoundFile)) RaiseReaderError(2);

    RiffFile::Chunk riff;
    riff.formType = RiffFile::fourcc("WAVE");
    if (!m_hMmio.descend(riff, nullptr, RiffFile::Find::Riff)) {
        CloseFile();
        RaiseReaderError(3);
    }
    // A failure inside readFormat closes the file and raises there; false only means a format
    // other than PCM.
    const bool pcm = readFormat(riff);
    if (!pcm || m_wfx.wBitsPerSample != 16 || m_wfx.nChannels != 2) {
        CloseFile();
        RaiseReaderError(1);
    }
    if (!rateConverts(m_wfx.nSamplesPerSec)) {
        CloseFile();
        RaiseReaderError(5);
    }

    RiffFile::Chunk data;
    data.id = RiffFile::fourcc("data");
    if (!m_hMmio.descend(data, &riff, RiffFile::Find::Chunk)) {
        CloseFile();
        RaiseReaderError(6);
    }
    m_lngDataStart = m_hMmio.position();
    const int64_t end = m_hMmio.contentEnd(data);
    // The size field stands unless the end of the content disagrees with it, pad byte included. A
    // length taken from the file's end instead is cut to whole frames: 1003 bytes become 1000.
    m_lngDataLen = data.size;
    // A header left unfinished by a crash or a streaming writer: the audio runs
    // to the end of the file. A size of 0 with chunks after it is an empty
    // data chunk.
    if (end != data.dataOffset + data.size + (data.size & 1) &&
        !(data.size == 0 && chunksUpToTheEnd(m_lngDataStart)))
        m_lngDataLen = (end - m_lngDataStart) / 4 * 4;
    if (m_lngDataLen < 4) {
        CloseFile();
        RaiseReaderError(6);
    }

    if (!AllocateReadBuffer()) {
        CloseFile();
        RaiseReaderError(7);
    }
    return true;
}

// True when whole chunks lie from offset to the end of the file, the last one
// ending there (its pad byte may be missing), so that the bytes there are no
// audio of an unfinished data chunk. The read position is kept.
bool cWavReader::chunksUpToTheEnd(int64_t offset) {
    const int64_t start = m_hMmio.position(), end = m_hMmio.size();
    bool whole = offset < end;
    while (whole && offset < end) {
        uint8_t header[8];
        whole = m_hMmio.seek(offset, RiffFile::SeekFrom::Begin) == offset &&
                m_hMmio.read(header, 8) == 8;
        // Chunk ids are printable ASCII, so zero bytes, as in silence, are quickly recognised as
        // audio.
        for (int i = 0; whole && i < 4; ++i) whole = header[i] >= 0x20 && header[i] <= 0x7E;
        if (!whole) break;
        const int64_t size = littleEndian32(header + 4);
        // With offset 44 and size 5 the next chunk starts at 58. A file ending at 57 still passes
        // the test below, because only the pad byte is missing.
        offset += 8 + size + (size & 1);
        whole = offset <= end + (size & 1);
    }
    m_hMmio.seek(start, RiffFile::SeekFrom::Begin);
    return whole;
}

bool cWavReader::rateConverts(uint32_t rate) {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

void cWavReader::LimitAudioLength(int64_t frames) {
    // Only ever shortens. The comparison also bounds frames, so the multiplication cannot
    // overflow.
    if (frames >= 0 && frames < m_lngDataLen / 4) m_lngDataLen = frames * 4;
}

// Finds the "fmt " chunk from the start of the form's contents and keeps its
// first 18 bytes (at most 50 are read); raises on failure. True for PCM: the
// format tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
bool cWavReader::readFormat(const RiffFile::Chunk& riff) {
    RiffFile::Chunk format;
    format.id = RiffFile::fourcc("fmt");
    if (!m_hMmio.descend(format, &riff, RiffFile::Find::Chunk)) {
        CloseFile();
        RaiseReaderError(4);
    }
    // Zero-filled, so fields beyond a short chunk read as 0: a 16-byte chunk gives cbSize 0.
    uint8_t bytes[50] = {};
    const int64_t wanted = format.size < sizeof bytes ? format.size : sizeof bytes;
    if (m_hMmio.read(bytes, wanted) == -1) {
        CloseFile();
        RaiseReaderError(5);
    }
    m_hMmio.ascend(format);
    m_wfx.wFormatTag = littleEndian16(bytes);
    m_wfx.nChannels = littleEndian16(bytes + 2);
    m_wfx.nSamplesPerSec = littleEndian32(bytes + 4);
    m_wfx.nAvgBytesPerSec = littleEndian32(bytes + 8);
    m_wfx.nBlockAlign = littleEndian16(bytes + 12);
    m_wfx.wBitsPerSample = littleEndian16(bytes + 14);
    m_wfx.cbSize = littleEndian16(bytes + 16);
    static const uint8_t pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The sub-format occupies bytes 24 to 39, hence at least 40 bytes, or 18 plus a cbSize of 22.
    if (m_wfx.wFormatTag == 0xFFFE)
        return wanted >= 40 && m_wfx.cbSize >= 22 && std::memcmp(bytes + 24, pcmSubFormat, 16) == 0;
    return m_wfx.wFormatTag == 1;
}

int64_t cWavReader::AudioLength() const { return m_lngDataLen / 4; }

bool cWavReader::Read() {
    if (!isOpen()) RaiseReaderError(6);
    const int64_t remaining = m_lngDataStart + m_lngDataLen - m_hMmio.position();
    auto* buffer = reinterpret_cast<char*>(m_buffer.get());
    // Strictly less, so a block that exactly uses up the data counts as the last. With a
    // 131072-byte buffer and 300000 bytes of audio, the calls read 131072, 131072 and 37856 bytes
    // and return true, true, false.
    if (m_lngBufferBytes < remaining) {
        const int64_t got = m_hMmio.read(buffer, m_lngBufferBytes);
        m_lngReadBytes = static_cast<int32_t>(got < 0 ? 0 : got);
        // A short or failed read also ends the sequence, as if this were the last block.
        return got == m_lngBufferBytes;
    }
    if (remaining > 0) {
        const int64_t got = m_hMmio.read(buffer, remaining);
        m_lngReadBytes = static_cast<int32_t>(got < 0 ? 0 : got);
    }
    return false;
}

// After Read this already lies behind the block just delivered.
int64_t cWavReader::BufferStartPosition() const { return m_hMmio.position() - m_lngDataStart; }

void cWavReader::SeekAbsolute(int64_t lSample) {
    // The position just after the last frame is allowed.
    if (lSample < 0 || lSample > m_lngDataLen / 4) RaiseReaderError(8);
    m_hMmio.seek(m_lngDataStart + lSample * 4, RiffFile::SeekFrom::Begin);
}

void cWavReader::SeekRelative(int64_t lSampleOffset) {
    const int64_t offset = m_hMmio.position() - m_lngDataStart;
    // The limits are divided rather than the offset multiplied, so a huge offset cannot overflow.
    // At byte 4000 of 10000, -1000 to 1500 frames are accepted.
    if (lSampleOffset > (m_lngDataLen - offset) / 4 || lSampleOffset < -offset / 4)
        RaiseReaderError(8);
    m_hMmio.seek(lSampleOffset * 4, RiffFile::SeekFrom::Current);
}

void cWavReader::setReadBufferSize(int32_t lSize) {
    if (isOpen()) RaiseReaderError(9);
    // Unchecked, as callers rely on; the arithmetic wraps instead of overflowing.
    m_lngBufferBytes = static_cast<int32_t>(static_cast<uint32_t>(lSize) * 4u);
}

bool cWavReader::AllocateReadBuffer() {
    FreeReadBuffer();
    // A wrapped size can arrive here negative: 536870912 frames become -2147483648 bytes, and
    // OpenFile reports insufficient memory.
    if (m_lngBufferBytes < 0) return false;
    const size_t samples = (static_cast<size_t>(m_lngBufferBytes) + 1) / 2;
    // The non-throwing form yields null on failure, which OpenFile turns into the reader's own
    // error.
    m_buffer.reset(new (std::nothrow) int16_t[samples]());
    return m_buffer != nullptr;
}

void cWavReader::FreeReadBuffer() { m_buffer.reset(); }

void cWavReader::RaiseReaderError(int n) {
    static const char* const descriptions[] = {
        "Only stereo 16 bit wave files supported.",
        "Unable to open file.",
        "Not a Wave file.",
        "Unable to retrieve format chunk",
        "Error reading format",
        "No Wave File Open",
        "Insufficient memory",
        "Position out of range",
        "Cannot change buffer size whilst a file is open.",
    };
    // n must be 1 to 9, as it also indexes the table: 8 gives 29678 and "Position out of range".
    throw RaisedError(29670 + n, RaisedError::source("cWavePlayer"), descriptions[n - 1]);
}
