#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/CaptureDevice.h"

struct _snd_pcm;

// One ALSA capture PCM, opened without blocking, and a wake descriptor the
// capture thread polls beside the PCM's own.
class AlsaCaptureDevice : public CaptureDevice {
  public:
    explicit AlsaCaptureDevice(std::string pcmName);
    ~AlsaCaptureDevice() override;
    AlsaCaptureDevice(const AlsaCaptureDevice&) = delete;
    AlsaCaptureDevice& operator=(const AlsaCaptureDevice&) = delete;

    void attachThread(std::function<void(const std::string&)> messages) override;
    int32_t open(const WAVEFORMATEX& format, Granted& granted) override;
    bool isOpen() const override { return m_pcm != nullptr; }
    int start() override;
    void drop() override;
    void close() override;
    Wake wait(bool watchDevice, int timeoutMs) override;
    long read(char* data, size_t frames) override;
    int recover(int error) override;
    std::string errorText(int error) const override;
    void wake() override;

    // Installs ALSA's error handler for the process: messages raised on a
    // capture thread go where attachThread said, those of any other thread
    // to otherThreads, called on the thread that raised it. An empty function
    // gives ALSA its own handler (standard error) back.
    static void routeLibraryMessages(std::function<void(const std::string&)> otherThreads);

  private:
    void setUpPoll();
    void drainWake();

    const std::string m_pcmName;
    _snd_pcm* m_pcm = nullptr;
    int m_wakeFd = -1;
    std::vector<pollfd> m_fds;  // the wake descriptor, then the PCM's
    std::function<void(const std::string&)> m_messages;
};
