#pragma once

#include "SoundServer.h"

// A private PipeWire server (pipewire.conf beside this file), reached through
// PipeWire's own ALSA plugins, with WirePlumber as its session manager, which
// makes the sine source as a desktop's makes the nodes of its cards. The
// source is PipeWire's test source, whose frequency stays at 440 Hz: its
// setting cannot be given from a configuration or from pw-cli.
class PipeWireServer : public SoundServer {
  public:
    PipeWireServer();

    std::string name() const override { return "PipeWire"; }
    int sineFrequency() const override { return 440; }
    // The server holds linear volumes; its plugin's control steps are their cube roots.
    long sourceVolume() const override;
    long sinkVolume() const override;
    bool setSourceVolume(long volume) override;
    bool setSourceMute(bool mute) override;
    bool sourceMuted() const override;

    // Runs the graph at rate from the next stream on (0: its own 44.1 kHz),
    // as a desktop's graph runs at 48 kHz.
    bool forceGraphRate(int rate);
    // The rate the sine source runs at; 0 when unreadable.
    int graphRate() const;

    // Where PipeWire's ALSA plugins are: the machine's, or the copy the test
    // set-up unpacks where the package cannot be installed beside PulseAudio;
    // empty when neither is there.
    static std::string alsaPluginDir();
};
