#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

// A private sound server in a temporary runtime folder and home whose default
// source is a real-time sine wave. The private home's ALSA configuration names
// this server's plugin as the "default" device, so tests record from the
// server they started whichever stack owns the machine's default. ALSA reads
// its configuration when first used, so the server must start before anything
// in the process touches ALSA.
class SoundServer {
  public:
    virtual ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // The stack QUILLET_SOUND_SERVER names: "pipewire", or PulseAudio when unset.
    static std::unique_ptr<SoundServer> fromEnvironment(int sineFrequency);

    bool ready() const { return m_ready; }
    virtual std::string name() const = 0;
    // The frequency the source plays, which a server may not let the tests choose.
    virtual int sineFrequency() const = 0;
    std::string log() const;
    // The server's own process (the first one started); a test stops it
    // (SIGSTOP) to hang its clients as a server that hangs does.
    pid_t serverPid() const { return m_pids.empty() ? 0 : m_pids.front(); }

    // The default source's and sink's volumes as the server holds them, in the
    // 0..65536 steps of ALSA's controls for the server; -1 when unreadable.
    virtual long sourceVolume() const = 0;
    virtual long sinkVolume() const = 0;
    // What another program on the desktop does to the default source.
    virtual bool setSourceVolume(long volume) = 0;
    virtual bool setSourceMute(bool mute) = 0;
    virtual bool sourceMuted() const = 0;

  protected:
    SoundServer();
    std::string file(const std::string& name) const { return m_dir.file(name); }
    // Starts a server process with its output in the named log file.
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& logName);
    // Runs COMMAND until it succeeds, for at most five seconds.
    static bool eventually(const std::string& command);
    // Makes DEFINITIONS the last word of ALSA's configuration.
    void useAlsaDefinitions(const std::string& definitions);
    void setReady(bool ready) { m_ready = ready; }

  private:
    TempDir m_dir;
    std::vector<pid_t> m_pids;
    std::vector<std::string> m_logs;
    bool m_ready = false;
};

// Output and error of a shell command.
std::string commandOutput(const std::string& command);
