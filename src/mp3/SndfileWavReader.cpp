#include "mp3/SndfileWavReader.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mp3/RiffFile.h"

struct SndfileWavReader::Decoder {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::vector<float> samples;  // one block as libsndfile gives it, -1.0 to 1.0

    ~Decoder() {
        if (file) sf_close(file);
    }
};

namespace {

bool isWaveContainer(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
            return true;
        default:
            return false;
    }
}

uint32_t littleEndian(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// Frames of the part-filled last block of a block codec that holds bytes:
// what its header and its whole groups of samples give.
int64_t framesOfPartBlock(uint32_t tag, int64_t bytes, int64_t channels) {
    switch (tag) {
        case 0x0011:  // IMA ADPCM: a 4-byte header a channel with one sample, then
                      // 4 bytes a channel in turn for 8 samples
            return bytes < 4 * channels ? 0 : (bytes - 4 * channels) / (4 * channels) * 8 + 1;
        case 0x0002:  // MS ADPCM: a 7-byte header a channel with two samples, then
                      // one 4-bit sample a channel in turn
            return bytes < 7 * channels ? 0 : 2 + (bytes - 7 * channels) * 2 / channels;
        default:  // GSM 6.10 decodes whole blocks only
            return 0;
    }
}

// The frames a RIFF/WAVE file of a compressed format states: the count of its
// "fact" chunk, and for a block codec (IMA and MS ADPCM, GSM 6.10) the frames
// that the data bytes present hold, its last block perhaps part-filled. The
// smaller of the two; -1 when the file states neither.
int64_t statedFrames(const std::string& path) {
    RiffFile file;
    RiffFile::Chunk riff, format, fact, data;
    riff.formType = RiffFile::fourcc("WAVE");
    format.id = RiffFile::fourcc("fmt");
    fact.id = RiffFile::fourcc("fact");
    data.id = RiffFile::fourcc("data");
    uint8_t fmt[20] = {};
    if (!file.open(path) || !file.descend(riff, nullptr, RiffFile::Find::Riff) ||
        !file.descend(format, &riff, RiffFile::Find::Chunk) || format.size < 16 ||
        file.read(fmt, format.size < 20 ? format.size : 20) < 16)
        return -1;
    const uint32_t tag = littleEndian(fmt, 2), channels = littleEndian(fmt + 2, 2),
                   blockAlign = littleEndian(fmt + 12, 2);
    if (tag == 1 || tag == 3 || tag == 0xFFFE) return -1;  // PCM, float: whole frames
    int64_t stated = -1;
    uint8_t count[4];
    file.seek(riff.dataOffset + 4, RiffFile::SeekFrom::Begin);
    if (file.descend(fact, &riff, RiffFile::Find::Chunk) && fact.size >= 4 &&
        file.read(count, 4) == 4)
        stated = littleEndian(count, 4);
    file.seek(riff.dataOffset + 4, RiffFile::SeekFrom::Begin);
    const bool blockCodec = tag == 0x0011 || tag == 0x0002 || tag == 0x0031;
    if (!blockCodec || channels < 1 || blockAlign == 0 ||
        !file.descend(data, &riff, RiffFile::Find::Chunk))
        return stated;
    // A GSM 6.10 block of 65 bytes holds 320 samples; the ADPCM formats give
    // theirs in the format's extra bytes, and derive it from the block too.
    const int64_t perBlock = tag == 0x0031 ? 320 : framesOfPartBlock(tag, blockAlign, channels);
    int64_t end = file.contentEnd(data);
    if (data.size != 0 && data.size != 0xFFFFFFFFu)
        end = std::min<int64_t>(end, data.dataOffset + data.size);
    const int64_t present = end - data.dataOffset;
    const int64_t frames =
        present / blockAlign * perBlock + framesOfPartBlock(tag, present % blockAlign, channels);
    return stated < 0 ? frames : std::min(stated, frames);
}

}  // namespace

SndfileWavReader::SndfileWavReader() = default;

SndfileWavReader::~SndfileWavReader() = default;

bool SndfileWavReader::OpenFile(const std::string& path) {
    CloseFile();
    auto decoder = std::make_unique<Decoder>();
    decoder->file = sf_open(path.c_str(), SFM_READ, &decoder->info);
    if (!decoder->file || !isWaveContainer(decoder->info.format) || decoder->info.channels < 1 ||
        decoder->info.channels > 2 || decoder->info.samplerate <= 0)
        return false;
    // libsndfile counts the padding of the last block of IMA and MS ADPCM, and
    // for GSM 6.10 a block more than the data holds; the file states its length.
    const int64_t stated = statedFrames(path);
    if (stated >= 0 && stated < decoder->info.frames) decoder->info.frames = stated;
    decoder->samples.resize(static_cast<size_t>(m_bufferFrames) *
                            static_cast<size_t>(decoder->info.channels));
    m_buffer = std::make_unique<int16_t[]>(static_cast<size_t>(m_bufferFrames) * 2);
    m_decoder = std::move(decoder);
    return true;
}

void SndfileWavReader::CloseFile() {
    m_decoder.reset();
    m_buffer.reset();
    m_readFrames = 0;
    m_position = 0;
}

// As cWavReader: a full block is read while more than a block remains; the
// rest (or a read that comes up short) ends the reading with false.
bool SndfileWavReader::Read() {
    if (!m_decoder) return false;
    const int64_t remaining = m_decoder->info.frames - m_position;
    if (remaining <= 0) return false;
    const int64_t wanted = remaining < m_bufferFrames ? remaining : m_bufferFrames;
    sf_count_t got = sf_readf_float(m_decoder->file, m_decoder->samples.data(), wanted);
    if (got < 0) got = 0;
    toStereo16(got);
    m_readFrames = static_cast<int32_t>(got);
    m_position += got;
    return wanted < remaining && got == wanted;
}

// Full scale 1.0 is 32768, rounded to nearest with ties to even and clipped;
// a mono sample goes to both channels.
void SndfileWavReader::toStereo16(int64_t frames) {
    const int channels = m_decoder->info.channels;
    const float* in = m_decoder->samples.data();
    for (int64_t i = 0; i < frames * 2; ++i) {
        const float scaled = in[channels == 2 ? i : i / 2] * 32768.0f;
        // Written so that a NaN, too, lands in range.
        const float value = scaled < 32767.0f
                                ? (scaled > -32768.0f ? std::nearbyint(scaled) : -32768.0f)
                                : 32767.0f;
        m_buffer[i] = static_cast<int16_t>(value);
    }
}

int16_t* SndfileWavReader::ReadBufferPtr() const { return m_buffer.get(); }

int64_t SndfileWavReader::AudioLength() const { return m_decoder ? m_decoder->info.frames : 0; }

int32_t SndfileWavReader::SampleRate() const { return m_decoder ? m_decoder->info.samplerate : 0; }
