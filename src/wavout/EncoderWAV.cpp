#include "wavout/EncoderWAV.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/CodecStream.h"
#include "platform/QtFormatChooser.h"
#include "platform/RaisedError.h"

namespace {

constexpr size_t kFormatBufferSize = 131072;
constexpr int32_t kHeaderBytesBesideFormat = 28;

void putU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

EncoderWAV::EncoderWAV()
    : m_ownChooser(std::make_unique<QtFormatChooser>()),
      m_chooser(m_ownChooser.get()),
      m_btFormat(kFormatBufferSize, 0) {
    setDefaultFormat();
}

EncoderWAV::EncoderWAV(FormatChooser& chooser) : m_chooser(&chooser), m_btFormat(kFormatBufferSize, 0) {
    setDefaultFormat();
}

void EncoderWAV::setDefaultFormat() {
    const WAVEFORMATEX wfx = MakePCMFormat(44100, 2, 16);
    SetFormat(&wfx, sizeof wfx, "44.1 kHz 16 Bit Stereo", "PCM");
}

EncoderWAV::~EncoderWAV() { Encoder_EncoderClose(); }

bool EncoderWAV::WriteHeader() const { return m_blnWriteHeader; }

void EncoderWAV::setWriteHeader(bool blnVal) {
    if (m_File.Handle != -1) throw RaisedError(90, "", "Encoder already running!");
    m_blnWriteHeader = blnVal;
}

std::string EncoderWAV::FormatTag() const { return m_strFormatTag; }
std::string EncoderWAV::FormatID() const { return m_strFormatID; }

void EncoderWAV::SetPCMFormat(int32_t SampleRate, int16_t Channels, const std::string& FormatID,
                              const std::string& FormatTag) {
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
    FormatChoice choice;
    choice.owner = hwndOwner;
    choice.title = Title;
    choice.enumFormat = MakePCMFormat(SampleRate, Channels, 16);
    choice.format.assign(kFormatBufferSize, 0);
    std::memcpy(choice.format.data(), &choice.enumFormat, sizeof choice.enumFormat);
    if (m_chooser->choose(choice) != 0) return 11;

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
    if (!m_blnWriteHeader) return 0;
    const std::vector<uint8_t> placeholder(static_cast<size_t>(m_lngFormatLen) + kHeaderBytesBesideFormat, 0);
    FileWrite(placeholder.data(), static_cast<int32_t>(placeholder.size()));
    return 0;
}

int32_t EncoderWAV::Encoder_Encode(const void* buffer_ptr, int32_t buffer_len,
                                   int32_t& buffer_used) {
    if (buffer_len < 0 || buffer_len > m_lngSourceSize) return 8;
    if (!m_hStream || static_cast<size_t>(m_lngKept) + buffer_len > m_btSource.size()) {
        buffer_used = 0;
        return 9;
    }
    if (buffer_ptr) std::memcpy(m_btSource.data() + m_lngKept, buffer_ptr, static_cast<size_t>(buffer_len));
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_lngKept + buffer_len);
    const int32_t rc = m_hStream->convert(m_ashStream, ACM_STREAMCONVERTF_BLOCKALIGN);
    if (rc != MMSYSERR_NOERROR) {
        buffer_used = static_cast<int32_t>(m_ashStream.cbSrcLengthUsed);
        return m_ashStream.cbSrcLengthUsed == 0 ? 9 : 0;
    }
    // What the destination's blocks did not take waits for the next block.
    const uint32_t used = m_ashStream.cbSrcLengthUsed;
    const uint32_t rest = m_ashStream.cbSrcLength - used;
    std::memmove(m_btSource.data(), m_btSource.data() + used, rest);
    m_lngKept = static_cast<int32_t>(rest);
    buffer_used = buffer_len;

    const auto produced = static_cast<int32_t>(m_ashStream.cbDstLengthUsed);
    return DataWrite(m_btDest.data(), produced) == produced ? 0 : 10;
}

int32_t EncoderWAV::Encoder_EncoderClose() {
    if (m_File.Handle == -1) return 2;
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_lngKept);
    m_ashStream.cbDstLengthUsed = 0;
    m_hStream->convert(m_ashStream, ACM_STREAMCONVERTF_END);
    m_ashStream.cbSrcLength = static_cast<uint32_t>(m_btSource.size());
    m_lngKept = 0;
    DataWrite(m_btDest.data(), static_cast<int32_t>(m_ashStream.cbDstLengthUsed));
    if (m_blnWriteHeader) WriteWaveHeader();
    releaseStream();
    FileClose(m_File);
    return 0;
}

int32_t EncoderWAV::Encoder_EncoderMetrics(int32_t info) const {
    if (info != 0 && info != 1) return 0;
    if (m_File.Handle == -1) return -1;
    return info == 0 ? m_wfxSource.nBlockAlign : static_cast<int32_t>(m_wfxSource.nAvgBytesPerSec);
}

int64_t EncoderWAV::FileLength() const { return m_File.Handle == -1 ? -1 : FileSize(); }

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

void EncoderWAV::WriteWaveHeader() {
    const auto riffSize = static_cast<uint32_t>(FileSize() - 8);
    FileSeek(0, PosixFile::SeekFrom::Begin);
    uint8_t head[20];
    std::memcpy(head, "RIFF", 4);
    putU32(head + 4, riffSize);
    std::memcpy(head + 8, "WAVEfmt ", 8);
    putU32(head + 16, static_cast<uint32_t>(m_lngFormatLen));
    FileWrite(head, sizeof head);
    FileWrite(m_btFormat.data(), m_lngFormatLen);
    FileWrite("data", 4);
    uint8_t dataSize[4];
    putU32(dataSize, static_cast<uint32_t>(FileSize() - FilePosition() - 4));
    FileWrite(dataSize, 4);
}

void EncoderWAV::releaseStream() {
    m_hStream->unprepareHeader(m_ashStream, 0);
    m_hStream->close();
    m_hStream.reset();
}

EncoderWAV::FileRecord EncoderWAV::FileOpen(const std::string& name) {
    FileRecord file;
    file.Handle = PosixFile::open(name, PosixFile::Access::Write, PosixFile::Disposition::CreateAlways);
    file.Name = name;
    return file;
}

void EncoderWAV::FileClose(FileRecord& file) {
    PosixFile::close(file.Handle);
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
    return static_cast<int32_t>(PosixFile::write(m_File.Handle, data, static_cast<size_t>(allowed)));
}

// FileWrite for the data chunk, seen by the data tap.
int32_t EncoderWAV::DataWrite(const void* data, int32_t count) {
    const int32_t written = FileWrite(data, count);
    if (m_dataTap) m_dataTap(data, count, written);
    return written;
}

int64_t EncoderWAV::FileSeek(int64_t distance, PosixFile::SeekFrom method) {
    return PosixFile::seek(m_File.Handle, distance, method);
}

int64_t EncoderWAV::FilePosition() const { return PosixFile::position(m_File.Handle); }

int64_t EncoderWAV::FileSize() const { return PosixFile::size(m_File.Handle); }
