#include "wavout/EncoderWAV.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "codecs/CodecStream.h"
#include "codecs/CodecTable.h"
#include "platform/RaisedError.h"

namespace {

constexpr size_t kFormatBufferSize = 131072;
constexpr int64_t kFmtChunkStart = 12;
constexpr int64_t kFactChunkBytes = 12;

void putU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

void append(std::vector<uint8_t>& out, const void* data, size_t count) {
    const size_t at = out.size();
    out.resize(at + count);
    std::memcpy(out.data() + at, data, count);
}

void appendU32(std::vector<uint8_t>& out, int64_t value) {
    uint8_t bytes[4];
    putU32(bytes, static_cast<uint32_t>(value));
    append(out, bytes, 4);
}

}  // namespace

EncoderWAV::EncoderWAV() : m_btFormat(kFormatBufferSize, 0) { setDefaultFormat(); }

EncoderWAV::EncoderWAV(FormatChooser& chooser)
    : m_chooser(&chooser), m_btFormat(kFormatBufferSize, 0) {
    setDefaultFormat();
}

void EncoderWAV::setDefaultFormat() {
    const WAVEFORMATEX wfx = MakePCMFormat(44100, 2, 16);
    SetFormat(&wfx, sizeof wfx, "44.1 kHz 16 Bit Stereo", "PCM");
}

EncoderWAV::~EncoderWAV() { Encoder_EncoderClose(); }

bool EncoderWAV::WriteHeader() const { return m_blnWriteHeader; }

void EncoderWAV::setWriteHeader(bool blnVal) {
    refuseWhileOpen();
    m_blnWriteHeader = blnVal;
}

void EncoderWAV::refuseWhileOpen() const {
    if (m_File.Handle != -1) throw RaisedError(90, "", "Encoder already running!");
}

std::string EncoderWAV::FormatTag() const { return m_strFormatTag; }
std::string EncoderWAV::FormatID() const { return m_strFormatID; }

void EncoderWAV::SetPCMFormat(int32_t SampleRate, int16_t Channels, const std::string& FormatID,
                              const std::string& FormatTag) {
    refuseWhileOpen();
    const WAVEFORMATEX wfx = MakePCMFormat(SampleRate, Channels, 16);
    std::string id = FormatID;
    if (id.empty()) {
        // kHz to one decimal place, halves to even, shortest form: 44.1, 8, 22
        const auto tenths = static_cast<int64_t>(std::nearbyint(SampleRate / 100.0));
        if (tenths < 0) id.append("-");
        id.append(std::to_string(std::abs(tenths) / 10));
        if (tenths % 10 != 0) {
            id.append(QLocale::system().decimalPoint().toStdString());
            id.append(std::to_string(std::abs(tenths) % 10));
        }
        id.append(" ").append(std::to_string(wfx.wBitsPerSample)).append(" Bit ");
        id.append(wfx.nChannels == 2 ? "stereo" : "mono");
    }
    SetFormat(&wfx, sizeof wfx, id, FormatTag.empty() ? "PCM" : FormatTag);
}

void EncoderWAV::SetFormat(const void* wfx_ptr, int32_t wfx_len, const std::string& FormatID,
                           const std::string& FormatTag) {
    refuseWhileOpen();
    if (!wfx_ptr || wfx_len < 0) return;
    if (m_btFormat.size() < static_cast<size_t>(wfx_len)) {
        m_btFormat.assign(static_cast<size_t>(wfx_len), 0);
    }
    std::memcpy(m_btFormat.data(), wfx_ptr, static_cast<size_t>(wfx_len));
    m_lngFormatLen = wfx_len;
    m_strFormatID = FormatID;
    m_strFormatTag = FormatTag;
}

int32_t EncoderWAV::SelectFormat(int32_t SampleRate, int16_t Channels, QWidget* hwndOwner,
                                 const std::string& Title) {
    if (m_File.Handle != -1) return 90;
    if (!m_chooser) return 11;
    FormatChoice choice;
    choice.owner = hwndOwner;
    choice.title = Title;
    choice.enumFormat = MakePCMFormat(SampleRate, Channels, 16);
    for (const CodecFormat& f : CodecTable::formatsFrom(choice.enumFormat))
        choice.offers.push_back({f.record, f.formatTag, f.format});
    choice.current.assign(m_btFormat.begin(), m_btFormat.begin() + m_lngFormatLen);
    choice.format.assign(kFormatBufferSize, 0);
    std::memcpy(choice.format.data(), &choice.enumFormat, sizeof choice.enumFormat);
    if (m_chooser->choose(choice) != 0) return 11;
    // The dialog keeps the event loop running: a recording may have started
    // behind it, and its file keeps the format it was opened with.
    if (m_File.Handle != -1) return 90;

    WAVEFORMATEX chosen;
    std::memcpy(&chosen, choice.format.data(), sizeof chosen);
    m_btFormat = std::move(choice.format);
    m_lngFormatLen = static_cast<int32_t>(sizeof chosen) + chosen.cbSize;
    m_strFormatID = TrimAtNull(std::string(choice.formatText.data(), choice.formatText.size()));
    m_strFormatTag = TrimAtNull(std::string(choice.formatTag.data(), choice.formatTag.size()));
    return 0;
}

std::string EncoderWAV::Encoder_Description() const { return "Wave ACM Encoder"; }
std::string EncoderWAV::Encoder_Extension() const { return "wav"; }

int32_t EncoderWAV::Encoder_EncoderInit(int32_t SampleRate, int16_t Channels,
                                        const std::string& output) {
    Encoder_EncoderClose();
    if (SampleRate < 1 || Channels < 1) return 7;
    m_wfxSource = MakePCMFormat(SampleRate, Channels, 16);

    FormatRecord source;
    source.wfx = m_wfxSource;
    FormatRecord destination;
    if (!FormatRecord::fromBytes(m_btFormat.data(), static_cast<size_t>(m_lngFormatLen),
                                 destination)) {
        return 7;
    }
    m_hStream = std::make_unique<CodecStream>();
    if (m_hStream->open(source, destination, 0) != MMSYSERR_NOERROR) {
        m_hStream.reset();
        return 7;
    }
    // One second of input, and as much again for the rest of a block that the
    // destination could not take yet (a block is never longer than a second).
    m_lngSourceSize = static_cast<int32_t>(m_wfxSource.nAvgBytesPerSec);
    const uint32_t sourceCapacity = 2 * static_cast<uint32_t>(m_lngSourceSize);
    uint32_t destSize = 0;
    if (m_hStream->size(sourceCapacity, destSize, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        m_hStream->close();
        m_hStream.reset();
        return 7;
    }
    m_lngDestSize = static_cast<int32_t>(destSize);
    m_btSource.assign(sourceCapacity, 0);
    m_btDest.assign(destSize, 0);
    m_lngKept = 0;

    m_ashStream = StreamHeader{};
    m_ashStream.pbSrc = m_btSource.data();
    m_ashStream.cbSrcLength = sourceCapacity;
    m_ashStream.pbDst = m_btDest.data();
    m_ashStream.cbDstLength = destSize;
    if (m_hStream->prepareHeader(m_ashStream, 0) != MMSYSERR_NOERROR) {
        m_hStream->close();
        m_hStream.reset();
        return 7;
    }

    m_File = FileOpen(output);
    if (m_File.Handle == -1) {
        releaseStream();
        return 2;
    }
    planFile();
    if (!m_blnWriteHeader) return 0;
    // A valid header from the first byte: a file cut off by a crash still reads.
    const std::vector<uint8_t> header = waveHeader(m_lngDataStart - 8);
    if (FileWrite(header.data(), static_cast<int32_t>(header.size())) !=
        static_cast<int32_t>(header.size())) {
        releaseStream();
        FileClose(m_File);
        return 2;
    }
    return 0;
}

// Where the header puts the audio, how big a block is, and how much audio
// fits below the largest file in whole blocks with room for a pad byte.
void EncoderWAV::planFile() {
    const WAVEFORMATEX wfx = DestinationFormat();
    const bool compressed = wfx.wFormatTag != WAVE_FORMAT_PCM;
    m_lngBlockAlign = std::max<int32_t>(1, wfx.nBlockAlign);
    m_lngSamplesPerBlock = 1;
    if (compressed && wfx.cbSize >= 2 && m_lngFormatLen >= 20) {
        m_lngSamplesPerBlock = std::max<int32_t>(1, m_btFormat[18] | m_btFormat[19] << 8);
    }
    m_lngDestRate = wfx.nSamplesPerSec;
    m_lngFactOffset = 0;
    m_lngDataStart = 0;
    if (m_blnWriteHeader) {
        m_lngDataStart = kFmtChunkStart + 8 + m_lngFormatLen + 8;
        if (compressed) {
            m_lngFactOffset = kFmtChunkStart + 8 + m_lngFormatLen;
            m_lngDataStart += kFactChunkBytes;
        }
    }
    m_lngDataBytes = 0;
    m_lngFramesIn = 0;
    m_lngBytesBefore = 0;
    m_lngSamplesBefore = 0;
    m_lngWriteError = 0;
    int64_t limit =
        std::max<int64_t>(0, m_lngMaxFileSize - m_lngDataStart) / m_lngBlockAlign * m_lngBlockAlign;
    if (m_blnWriteHeader && (limit & 1) && m_lngDataStart + limit + 1 > m_lngMaxFileSize)
        limit -= m_lngBlockAlign;
    m_lngDataLimit = std::max<int64_t>(0, limit);
}

int32_t EncoderWAV::Encoder_Encode(const void* buffer_ptr, int32_t buffer_len,
                                   int32_t& buffer_used) {
    const int32_t rc = encodeBlock(buffer_ptr, buffer_len, buffer_used);
    if (m_inputTap && buffer_len > 0)
        m_inputTap(buffer_ptr, buffer_len, rc == 0 ? buffer_used : -1);
    return rc;
}

int32_t EncoderWAV::encodeBlock(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used) {
    if (buffer_len < 0) return 8;
    // At a low rate one capture buffer holds more than the second of input the
    // stream is sized for; it goes through a second at a time.
    const auto* bytes = static_cast<const uint8_t*>(buffer_ptr);
    int32_t done = 0;
    do {
        const int32_t piece = std::min(buffer_len - done, m_lngSourceSize);
        int32_t used = 0;
        const int32_t rc = encodePiece(bytes ? bytes + done : nullptr, piece, used);
        done += used;
        if (rc != 0 || used < piece) {
            buffer_used = done;
            return rc;
        }
    } while (done < buffer_len);
    buffer_used = done;
    return 0;
}

int32_t EncoderWAV::encodePiece(const uint8_t* data, int32_t len, int32_t& used) {
    if (!m_hStream || static_cast<size_t>(m_lngKept) + len > m_btSource.size()) {
        used = 0;
        return 9;
    }
    if (data) std::memcpy(m_btSource.data() + m_lngKept, data, static_cast<size_t>(len));
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_lngKept + len);
    const int32_t rc = m_hStream->convert(m_ashStream, ACM_STREAMCONVERTF_BLOCKALIGN);
    if (rc != MMSYSERR_NOERROR) {
        used = static_cast<int32_t>(m_ashStream.cbSrcLengthUsed);
        return m_ashStream.cbSrcLengthUsed == 0 ? 9 : 0;
    }
    // What the destination's blocks did not take waits for the next block.
    const uint32_t taken = m_ashStream.cbSrcLengthUsed;
    const uint32_t rest = m_ashStream.cbSrcLength - taken;
    std::memmove(m_btSource.data(), m_btSource.data() + taken, rest);
    m_lngKept = static_cast<int32_t>(rest);
    m_lngFramesIn += taken / m_wfxSource.nBlockAlign;
    used = len;

    const bool all = appendWholeBlocks(m_btDest.data(), m_ashStream.cbDstLengthUsed);
    refreshSizes();
    return all ? 0 : 10;
}

// Appends count bytes of whole blocks, going on into the take's next file
// where one is full. A write cut short by a full disk keeps only its whole
// blocks, so the file always ends on a block boundary. True when all count
// bytes went in.
bool EncoderWAV::appendWholeBlocks(const uint8_t* data, int64_t count) {
    if (m_File.Handle == -1) return count == 0;
    int64_t done = 0;
    while (count - done >= m_lngBlockAlign) {
        if (m_lngDataLimit - m_lngDataBytes < m_lngBlockAlign) {
            // A file too small for one block would never hold anything.
            if (m_lngDataLimit < m_lngBlockAlign || !startNextPart()) break;
        }
        const int64_t room = m_lngDataLimit - m_lngDataBytes;
        const int64_t allowed = std::min(count - done, room) / m_lngBlockAlign * m_lngBlockAlign;
        if (allowed <= 0) break;
        const int64_t kept = writeBlocks(data + done, allowed);
        done += kept;
        if (kept != allowed) break;
    }
    if (m_dataTap && count > 0)
        m_dataTap(data, static_cast<int32_t>(count), static_cast<int32_t>(done));
    return done == count;
}

// Writes count bytes of whole blocks; the whole blocks written.
int64_t EncoderWAV::writeBlocks(const uint8_t* data, int64_t count) {
    const int64_t written = PosixFile::write(m_File.Handle, data, static_cast<size_t>(count));
    if (written != count) m_lngWriteError = errno;
    const int64_t whole = std::max<int64_t>(0, written) / m_lngBlockAlign * m_lngBlockAlign;
    if (whole != written) cutDataAt(m_lngDataBytes + whole);
    m_lngDataBytes += whole;
    return whole;
}

// The full file is finished as at the close, and the take goes on in its
// next file, behind a header of its own.
bool EncoderWAV::startNextPart() {
    if (m_blnWriteHeader) {
        padOddData();
        WriteWaveHeader();
    }
    const int64_t size = FileSize();
    const int fd = m_take.openNextPart();
    if (fd == -1) {
        m_lngWriteError = m_take.error().code;
        return false;
    }
    m_lngBytesBefore += size;
    m_lngSamplesBefore += sampleCount();
    m_File.Handle = fd;
    m_File.Name = m_take.files().back();
    m_lngDataBytes = 0;
    if (!m_blnWriteHeader) return true;
    const std::vector<uint8_t> header = waveHeader(m_lngDataStart - 8);
    if (FileWrite(header.data(), static_cast<int32_t>(header.size())) !=
        static_cast<int32_t>(header.size())) {
        m_lngWriteError = errno;
        return false;
    }
    return true;
}

std::string EncoderWAV::WriteErrorText() const {
    if (m_lngWriteError == 0) return {};
    const std::string file = m_take.files().empty() ? m_File.Name : m_take.files().back();
    return file + ": " + std::strerror(m_lngWriteError);
}

// The two sizes (and the sample count) follow the audio, written in place so
// the write position stays at the end.
// One write from the RIFF size to the data size (the format between them is
// unchanged): a write a buffer, and the sizes never disagree with each other.
void EncoderWAV::refreshSizes() {
    if (!m_blnWriteHeader) return;
    const std::vector<uint8_t> header = waveHeader(m_lngDataStart - 8 + m_lngDataBytes);
    PosixFile::writeAt(m_File.Handle, header.data() + 4, header.size() - 4, 4);
}

// Samples per channel in the file: what its whole blocks hold, but not the
// silence that fills the last block at the end.
int64_t EncoderWAV::sampleCount() const {
    const int64_t inBlocks = m_lngDataBytes / m_lngBlockAlign * m_lngSamplesPerBlock;
    const int64_t sourceRate = m_wfxSource.nSamplesPerSec;  // a copy: the record is packed
    const int64_t fromInput =
        m_lngFramesIn * m_lngDestRate / std::max<int64_t>(1, sourceRate) - m_lngSamplesBefore;
    return std::min(inBlocks, fromInput);
}

int32_t EncoderWAV::Encoder_EncoderClose() {
    if (m_File.Handle == -1) return 2;
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_lngKept);
    m_ashStream.cbSrcLengthUsed = 0;
    m_ashStream.cbDstLengthUsed = 0;
    m_hStream->convert(m_ashStream, ACM_STREAMCONVERTF_END);
    m_lngFramesIn += m_ashStream.cbSrcLengthUsed / m_wfxSource.nBlockAlign;
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_btSource.size());
    m_lngKept = 0;
    appendWholeBlocks(m_btDest.data(), m_ashStream.cbDstLengthUsed);
    if (m_blnWriteHeader) {
        padOddData();
        WriteWaveHeader();
    }
    releaseStream();
    FileClose(m_File);
    return 0;
}

// Odd-sized audio gets its pad byte; where even that byte finds no room, the
// last block goes instead, so the chunk stays whole.
void EncoderWAV::padOddData() {
    if ((m_lngDataBytes & 1) == 0) return;
    const uint8_t pad = 0;
    if (FileWrite(&pad, 1) == 1) return;
    m_lngDataBytes -= m_lngBlockAlign;
    cutDataAt(m_lngDataBytes);
}

// Ends the file after dataBytes of audio, the write position there.
void EncoderWAV::cutDataAt(int64_t dataBytes) {
    const int64_t end = m_lngDataStart + dataBytes;
    PosixFile::truncate(m_File.Handle, end);
    FileSeek(end, PosixFile::SeekFrom::Begin);
}

int32_t EncoderWAV::Encoder_EncoderMetrics(int32_t info) const {
    if (info != 0 && info != 1) return 0;
    if (m_File.Handle == -1) return -1;
    return info == 0 ? m_wfxSource.nBlockAlign : static_cast<int32_t>(m_wfxSource.nAvgBytesPerSec);
}

int64_t EncoderWAV::FileLength() const {
    return m_File.Handle == -1 ? -1 : m_lngBytesBefore + FileSize();
}

void EncoderWAV::setMaxFileSize(int64_t bytes) { m_lngMaxFileSize = bytes; }

WAVEFORMATEX EncoderWAV::DestinationFormat() const {
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, m_btFormat.data(), std::min(sizeof wfx, static_cast<size_t>(m_lngFormatLen)));
    return wfx;
}

WAVEFORMATEX EncoderWAV::MakePCMFormat(int32_t SampleRate, int16_t Channels, int16_t bits) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<uint16_t>(Channels);
    wfx.nSamplesPerSec = static_cast<uint32_t>(SampleRate);
    wfx.nBlockAlign = static_cast<uint16_t>(std::nearbyint(bits / 8.0 * Channels));
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * static_cast<uint32_t>(SampleRate);
    wfx.wBitsPerSample = static_cast<uint16_t>(bits);
    wfx.cbSize = 0;
    return wfx;
}

std::string EncoderWAV::TrimAtNull(const std::string& text) {
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// RIFF, the "fmt " chunk with the whole format record, a "fact" chunk for
// compressed formats, and the "data" chunk's header.
std::vector<uint8_t> EncoderWAV::waveHeader(int64_t riffSize) const {
    std::vector<uint8_t> header;
    header.reserve(static_cast<size_t>(m_lngDataStart));
    append(header, "RIFF", 4);
    appendU32(header, riffSize);
    append(header, "WAVEfmt ", 8);
    appendU32(header, m_lngFormatLen);
    append(header, m_btFormat.data(), static_cast<size_t>(m_lngFormatLen));
    if (m_lngFactOffset != 0) {
        append(header, "fact", 4);
        appendU32(header, 4);
        appendU32(header, sampleCount());
    }
    append(header, "data", 4);
    appendU32(header, m_lngDataBytes);
    return header;
}

void EncoderWAV::WriteWaveHeader() {
    const std::vector<uint8_t> header = waveHeader(FileSize() - 8);
    PosixFile::writeAt(m_File.Handle, header.data(), header.size(), 0);
}

void EncoderWAV::releaseStream() {
    m_hStream->unprepareHeader(m_ashStream, 0);
    m_hStream->close();
    m_hStream.reset();
}

EncoderWAV::FileRecord EncoderWAV::FileOpen(const std::string& name) {
    FileRecord file;
    file.Name = name;
    file.Handle = m_take.open(name);
    return file;
}

// The take ends; its locks stay with m_take until the next take or the
// encoder's end, over the conversion that follows.
void EncoderWAV::FileClose(FileRecord& file) {
    if (file.Handle != -1) m_take.finish(m_lngBytesBefore + m_lngDataBytes > 0);
    file.Handle = -1;
    file.Name.clear();
}

// Bytes written, -1 on a failed write, 0 with no file open. Never lets the
// file grow past m_lngMaxFileSize: the rest counts as not written.
int32_t EncoderWAV::FileWrite(const void* data, int32_t count) {
    if (m_File.Handle == -1) return 0;
    const int64_t room = std::max<int64_t>(0, m_lngMaxFileSize - FilePosition());
    const int64_t allowed = std::min<int64_t>(count, room);
    if (allowed <= 0) return 0;
    return static_cast<int32_t>(
        PosixFile::write(m_File.Handle, data, static_cast<size_t>(allowed)));
}

int64_t EncoderWAV::FileSeek(int64_t distance, PosixFile::SeekFrom method) {
    return PosixFile::seek(m_File.Handle, distance, method);
}

int64_t EncoderWAV::FilePosition() const { return PosixFile::position(m_File.Handle); }

int64_t EncoderWAV::FileSize() const { return PosixFile::size(m_File.Handle); }
