#pragma once

#include <cstdint>

// What the MP3 conversion reads from an open WAV file: its audio as 16-bit
// stereo frames (4 bytes: left and right), block after block, in a buffer the
// reader owns. cWavReader reads 16-bit stereo PCM as it lies in the file;
// SndfileWavReader decodes every other WAV encoding into that form.
class WavBlockReader {
  public:
    virtual ~WavBlockReader() = default;

    // Reads the next block. True only for a full block with data after it: the
    // call that reads the last block (or nothing) returns false.
    virtual bool Read() = 0;
    // Frames per read.
    virtual int32_t ReadBufferSize() const = 0;
    // Frames placed in the buffer by the last read.
    virtual int32_t ReadSize() const = 0;
    // The buffer, ReadBufferSize() frames of interleaved samples; nullptr while closed.
    virtual int16_t* ReadBufferPtr() const = 0;
    // Frames in the file.
    virtual int64_t AudioLength() const = 0;
    // Frames from the start of the audio to the read position.
    virtual int64_t Position() const = 0;
    // Sample rate of the file, Hz; 0 while closed.
    virtual int32_t SampleRate() const = 0;
};
