#pragma once

#include "SoundServer.h"

// A private PulseAudio server with a sine source of the given frequency,
// reached through ALSA's pulse plugin.
class PulseServer : public SoundServer {
  public:
    explicit PulseServer(int sineFrequency = 440);
    // The server's sine source hands over two-second blocks ahead of real
    // time, which hides any delay or loss shorter than that. A paced server's
    // default source is instead the monitor of a null sink into which a player
    // feeds a sine at real time; its frequency need not be a whole number of
    // hertz, so that no gap of a whole number of seconds keeps the wave's phase.
    struct Paced {
        double frequency;
    };
    explicit PulseServer(Paced paced);

    std::string name() const override { return "PulseAudio"; }
    int sineFrequency() const override { return m_frequency; }
    // The server's volumes are the steps of the plugin's controls.
    long sourceVolume() const override;
    long sinkVolume() const override;
    bool setSourceVolume(long volume) override;
    bool setSourceMute(bool mute) override;
    bool sourceMuted() const override;

  private:
    bool start(const std::string& source);

    int m_frequency;
};
