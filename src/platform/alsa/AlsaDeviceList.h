#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The capture devices as the wave input numbers them: first the system's
// default input (the ALSA "default" PCM), then every capture device of every
// sound card; each only when it opens for capture at the moment it is listed.
class AlsaDeviceList {
  public:
    struct Device {
        std::string name;     // short readable name, at most 31 bytes
        std::string pcm;      // PCM to open for capture
        std::string control;  // control device of the same card (the mixer's)
    };

    static std::vector<Device> enumerate();
    // The device for deviceId, WAVE_MAPPER (-1) being the default input;
    // false when there is none.
    static bool find(int32_t deviceId, Device& device);
    // text cut to at most maxBytes without splitting a UTF-8 character.
    static std::string shortened(const std::string& text, size_t maxBytes);
};
