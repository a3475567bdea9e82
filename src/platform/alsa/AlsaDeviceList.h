#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

// The capture devices as the wave input numbers them: first the system's
// default input (the ALSA "default" PCM), then every capture device of every
// sound card; each only when it opens for capture at the moment it is listed.
// The list is enumerated and probed once per filling; an index names the
// same device until the list is filled again, whatever appears or goes busy
// in between.
class AlsaDeviceList {
  public:
    struct Device {
        std::string name;     // short readable name, at most 31 bytes
        std::string pcm;      // PCM to open for capture
        std::string control;  // control device of the same card (the mixer's)
    };

    // Enumerates and probes the devices afresh, or finishes the filling
    // fillInBackground started.
    void fill();
    // Starts a filling on a thread of its own, so that the probe's time (the
    // sound library's plugins, a sound server's answer) passes while the
    // program does other work; the next fill, devices or find waits for it.
    void fillInBackground();
    // The devices of the last filling; the first use fills the list.
    const std::vector<Device>& devices();
    // The device for deviceId of the last filling, WAVE_MAPPER (-1) being
    // the default input; false when there is none.
    bool find(int32_t deviceId, Device& device);

    static std::vector<Device> enumerate();
    // text cut to at most maxBytes without splitting a UTF-8 character.
    static std::string shortened(const std::string& text, size_t maxBytes);

  private:
    std::vector<Device> m_devices;
    bool m_filled = false;
    std::future<std::vector<Device>> m_pending;
};
