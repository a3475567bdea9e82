#pragma once

#include <sys/types.h>

#include <string>

#include "TempDir.h"

// A private PulseAudio server whose default source is a real-time sine wave,
// so ALSA's "default" device (through its pulse plugin) records paced audio.
// ALSA reads its configuration once per process and configures the pulse
// plugin only when a server runs at that moment, so the server must start
// before anything in the process touches ALSA.
class PulseServer {
  public:
    // Starts the server; ready() tells whether it answers.
    explicit PulseServer(int sineFrequency = 440);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return m_ready; }
    std::string log() const;

  private:
    TempDir m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Output and error of a shell command.
std::string commandOutput(const std::string& command);
