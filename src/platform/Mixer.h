#pragma once

#include <cstdint>

// Handle of an open mixer; 0 is no mixer.
using HMIXER = uint32_t;

// The mixer that belongs to a wave-in device. Result codes are those of
// WaveInput.h (0 on success).
class Mixer {
  public:
    virtual ~Mixer() = default;
    // Opens the mixer of wave-in device deviceId (WAVE_MAPPER: the default
    // input's). On failure handle is 0.
    virtual int32_t open(HMIXER& handle, int32_t deviceId) = 0;
    virtual int32_t close(HMIXER handle) = 0;
};
