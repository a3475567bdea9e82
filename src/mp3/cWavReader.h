#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mp3/RiffFile.h"
#include "mp3/WavBlockReader.h"

// Reads the sample data of a 16-bit stereo WAVE file in blocks of whole frames
// (4 bytes: left and right) into a buffer it owns. Positions and lengths are in
// frames, except BufferStartPosition (bytes).
//
// Usage: setReadBufferSize(frames) while closed; setFilename(path) opens; then
// Read() block after block, taking ReadSize() frames from ReadBufferPtr().
//
// Every failure raises RaisedError 29671..29679 with source "<program>.cWavePlayer".
class cWavReader : public WavBlockReader {
  public:
    cWavReader() = default;
    ~cWavReader();
    cWavReader(const cWavReader&) = delete;
    cWavReader& operator=(const cWavReader&) = delete;

    const std::string& Filename() const { return m_filename; }
    // Opens sFile; the name is kept only when that succeeds.
    void setFilename(const std::string& sFile);
    void CloseFile();
    // Closes any open file, then opens and checks sSoundFile. An empty name gives
    // false without an error; every other failure raises. Any format but PCM
    // (tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format) raises 29671,
    // as other widths and channel counts do. A format stating a sample rate
    // that rateConverts refuses raises 29675; a data chunk without a single
    // frame raises 29676, as one that is missing: there is no sound to convert.
    // A data size of 0 counts as unfinished (the audio runs to the end of the
    // file) only when no chunk follows the data chunk.
    bool OpenFile(const std::string& sSoundFile);
    // Ends the audio after frames frames, when it is longer: what a file that
    // grows holds beyond the length first read is not read.
    void LimitAudioLength(int64_t frames);
    // Reads the next block. True only for a full block with data after it: the
    // call that reads the last block (or nothing) returns false.
    bool Read() override;
    // Bytes from the start of the data to the read position. Positions and
    // lengths are 64-bit: a file may hold more than 2^31 frames.
    int64_t BufferStartPosition() const;
    // Frames in the data chunk.
    int64_t AudioLength() const override;
    int64_t Position() const override { return BufferStartPosition() / 4; }
    // Moves to frame lSample, 0..AudioLength(); otherwise raises 29678.
    void SeekAbsolute(int64_t lSample);
    // Moves by lSampleOffset frames within 0..AudioLength(); otherwise raises 29678.
    void SeekRelative(int64_t lSampleOffset);
    // Frames per read.
    int32_t ReadBufferSize() const override { return m_lngBufferBytes / 4; }
    // Only while no file is open (29679 otherwise); the value is not checked.
    void setReadBufferSize(int32_t lSize);
    // Frames placed in the buffer by the last read.
    int32_t ReadSize() const override { return m_lngReadBytes / 4; }
    // The buffer, ReadBufferSize() frames of interleaved samples; nullptr while closed.
    int16_t* ReadBufferPtr() const override { return m_buffer.get(); }
    // Highest sample rate a file may state, Hz.
    static constexpr uint32_t kMaxSampleRate = 768000;
    // Lowest sample rate that converts, Hz. LAME's resampling to 44100 Hz
    // makes the MP3 longer than the input at low rates (by a frame at 100 Hz,
    // 2305 at 10 Hz); from here on every length tried was exact, with margin.
    static constexpr uint32_t kMinSampleRate = 1000;
    // True for a rate within kMinSampleRate..kMaxSampleRate, whatever reads the file.
    static bool rateConverts(uint32_t rate);
    // Raises the reader's error 29670 + n with its description.
    [[noreturn]] static void RaiseReaderError(int n);
    // Sample rate the format chunk states, Hz; 0 while closed.
    int32_t SampleRate() const override {
        return isOpen() ? static_cast<int32_t>(m_wfx.nSamplesPerSec) : 0;
    }

  private:
    // The first 18 bytes of the format chunk.
    struct WaveFormat {
        uint16_t wFormatTag = 0;
        uint16_t nChannels = 0;
        uint32_t nSamplesPerSec = 0;
        uint32_t nAvgBytesPerSec = 0;
        uint16_t nBlockAlign = 0;
        uint16_t wBitsPerSample = 0;
        uint16_t cbSize = 0;
    };

    bool isOpen() const { return m_hMmio.isOpen(); }
    bool readFormat(const RiffFile::Chunk& riff);
    bool chunksUpToTheEnd(int64_t offset);
    bool AllocateReadBuffer();
    void FreeReadBuffer();

    RiffFile m_hMmio;
    WaveFormat m_wfx;
    int64_t m_lngDataStart = 0;
    // The data chunk's size field; where that cannot be right (0, 0xFFFFFFFF,
    // past the end of the file) the whole frames up to the end of the file.
    int64_t m_lngDataLen = 0;
    std::unique_ptr<int16_t[]> m_buffer;
    int32_t m_lngBufferBytes = 131072;
    int32_t m_lngReadBytes = 0;
    std::string m_filename;
};
