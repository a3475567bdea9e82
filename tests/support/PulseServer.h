#pragma once

#include "SoundServer.h"

// A private PulseAudio server with a sine source of the given frequency,
// reached through ALSA's pulse plugin.
class PulseServer : public SoundServer {
  public:
    explicit PulseServer(int sineFrequency = 440);

    std::string name() const override { return "PulseAudio"; }
    int sineFrequency() const override { return m_frequency; }
    // The server's volumes are the steps of the plugin's controls.
    long sourceVolume() const override;
    long sinkVolume() const override;
    bool setSourceVolume(long volume) override;
    bool setSourceMute(bool mute) override;
    bool sourceMuted() const override;

  private:
    int m_frequency;
};
