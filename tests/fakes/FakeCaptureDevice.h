#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/CaptureDevice.h"

// A scriptable capture device for tests, driven by WaveCapture's real rules.
// The test thread gives it input (push, or a sine that never ends) and
// faults; the capture thread reads it. Safe from both threads.
class FakeCaptureDevice : public CaptureDevice {
  public:
    // Script, read at each open and start.
    struct Script {
        bool refuseFormat = false;  // open answers WAVERR_BADFORMAT
        bool failStart = false;
        // The device's own buffer; the capture's gap threshold and stall limit follow it.
        size_t bufferFrames = 44100;
    };

    explicit FakeCaptureDevice(Script script) : m_script(script) {}

    // Input the next reads return, in order.
    void push(const std::vector<char>& bytes);
    // From now on the device delivers a sine (SineFrequency, on every
    // channel) at real time, as a sound server's stream, or nothing more (false).
    void flowSine(bool on);
    static constexpr double SineFrequency = 997.37;
    // The device goes away once the input pushed so far is read: reads fail
    // and opens are refused until it comes back.
    void lose();
    void comeBack();
    int opens() const;

    void attachThread(std::function<void(const std::string&)>) override {}
    int32_t open(const WAVEFORMATEX& format, Granted& granted) override;
    bool isOpen() const override;
    int start() override;
    void drop() override;
    void close() override;
    Wake wait(bool watchDevice, int timeoutMs) override;
    long read(char* data, size_t frames) override;
    int recover(int error) override;
    std::string errorText(int error) const override;
    void wake() override;

  private:
    using Clock = std::chrono::steady_clock;

    bool readableLocked() const;
    // Sine frames due since the stream started that were not read yet.
    uint64_t sineDueLocked(Clock::time_point now) const;

    const Script m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_input;
    bool m_sine = false;
    uint64_t m_sineFrame = 0;  // the wave's phase
    Clock::time_point m_streamStart;
    uint64_t m_streamFrames = 0;  // read since the stream started
    uint32_t m_rate = 44100;
    bool m_lost = false;
    bool m_woken = false;
    bool m_open = false;
    int m_opens = 0;
    uint16_t m_blockAlign = 4;
};
