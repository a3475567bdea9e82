#pragma once

#include <cstdint>
#include <vector>

#include "platform/WaveFormat.h"

struct soxr;

// Converts interleaved PCM between sample widths (8 bit unsigned, 16 bit
// signed), channel counts (1 or 2) and rates (through libsoxr). Equal formats
// pass through unchanged. The resampler's state lives across calls; `end`
// flushes what it holds and lets the next call start afresh.
class PcmConverter {
  public:
    PcmConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // True when both are PCM this converter handles.
    static bool canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);

    // False when the resampler could not be set up; nothing can be converted.
    bool ready() const;
    // Largest output of one call given at most `sourceBytes`, the flush included.
    uint32_t maxOutputBytes(uint32_t sourceBytes) const;
    // Sets up the working buffers for calls of up to `sourceBytes`; convert()
    // allocates nothing.
    void reserve(uint32_t sourceBytes);
    // Converts the whole source frames of `in` (at most the reserved size) into
    // `out`; stops early when `out` is full. Reports the bytes taken and given.
    void convert(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outCapacity,
                 uint32_t& inUsed, uint32_t& outUsed, bool end);
    // Forgets what the resampler holds.
    void reset();

  private:
    // Channels worked in between reading and storing: mono when either side is.
    uint16_t workingChannels() const;
    void toWorkingChannels(const uint8_t* in, uint32_t frames);
    uint32_t resample(uint32_t frames, uint32_t outFrames, uint32_t& framesTaken, bool end);
    void store(const int16_t* samples, uint32_t frames, uint8_t* out) const;

    WAVEFORMATEX m_source;
    WAVEFORMATEX m_destination;
    soxr* m_resampler = nullptr;
    std::vector<int16_t> m_mixed;      // source frames in the working channels
    std::vector<int16_t> m_resampled;  // the same at the destination's rate
};
