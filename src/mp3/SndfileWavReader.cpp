#include "mp3/SndfileWavReader.h"

#include <sndfile.h>

#include <climits>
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

// Samples per channel that a RIFF/WAVE file's "fact" chunk states; -1 without one.
int64_t factSampleCount(const std::string& path) {
    RiffFile file;
    RiffFile::Chunk riff, fact;
    riff.formType = RiffFile::fourcc("WAVE");
    fact.id = RiffFile::fourcc("fact");
    uint8_t count[4];
    if (!file.open(path) || !file.descend(riff, nullptr, RiffFile::Find::Riff) ||
        !file.descend(fact, &riff, RiffFile::Find::Chunk) || fact.size < 4 ||
        file.read(count, 4) != 4)
        return -1;
    return count[0] | count[1] << 8 | count[2] << 16 | int64_t{count[3]} << 24;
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
    // GSM 6.10 comes in blocks of 320 samples, and libsndfile counts one block
    // more than the data holds; the "fact" chunk gives the length.
    if ((decoder->info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_GSM610) {
        const int64_t stated = factSampleCount(path);
        if (stated >= 0 && stated < decoder->info.frames) decoder->info.frames = stated;
    }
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

int64_t SndfileWavReader::AudioLength() const {
    if (!m_decoder) return 0;
    const sf_count_t frames = m_decoder->info.frames;
    return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}

int32_t SndfileWavReader::SampleRate() const { return m_decoder ? m_decoder->info.samplerate : 0; }
