#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mp3/WavBlockReader.h"

// Decodes a WAV file of any encoding libsndfile knows (A-law, u-law, IMA and
// MS ADPCM, GSM 6.10, 8- to 32-bit integer, 32- and 64-bit float), in a RIFF,
// WAVE_FORMAT_EXTENSIBLE, RF64 or W64 container, into 16-bit stereo frames at
// the file's own rate: mono goes to both channels, samples beyond full scale
// are clipped. GSM 6.10 ends where the file's "fact" chunk says. Blocks are
// handed out as cWavReader hands them out.
//
// Usage: setReadBufferSize(frames) while closed; OpenFile(path); then Read()
// block after block, taking ReadSize() frames from ReadBufferPtr().
class SndfileWavReader : public WavBlockReader {
  public:
    SndfileWavReader();
    ~SndfileWavReader() override;
    SndfileWavReader(const SndfileWavReader&) = delete;
    SndfileWavReader& operator=(const SndfileWavReader&) = delete;

    // Closes any open file, then opens path. False, with nothing open, when
    // libsndfile cannot decode it, when it is no WAV (another container such
    // as AIFF or FLAC) or when it has more than two channels.
    bool OpenFile(const std::string& path);
    void CloseFile();
    // Frames per read; takes effect at the next OpenFile.
    void setReadBufferSize(int32_t frames) { m_bufferFrames = frames < 0 ? 0 : frames; }

    bool Read() override;
    int32_t ReadBufferSize() const override { return m_bufferFrames; }
    int32_t ReadSize() const override { return m_readFrames; }
    int16_t* ReadBufferPtr() const override;
    int64_t AudioLength() const override;
    int64_t Position() const override { return m_position; }
    int32_t SampleRate() const override;

  private:
    struct Decoder;

    void toStereo16(int64_t frames);

    std::unique_ptr<Decoder> m_decoder;   // null while closed
    std::unique_ptr<int16_t[]> m_buffer;  // ReadBufferSize() stereo frames
    int32_t m_bufferFrames = 32768;
    int32_t m_readFrames = 0;
    int64_t m_position = 0;  // frames read so far
};
