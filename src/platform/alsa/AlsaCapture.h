#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa/CaptureGapDetector.h"
#include "platform/WaveInput.h"

struct _snd_pcm;

// One open ALSA capture PCM with its capture thread. The thread is the only
// one that touches the PCM while it runs; it shares with the UI thread only
// the buffer queue and the run state below, under m_mutex. It fills the
// queued buffers in order and posts MM_WIM_DATA for each full one; input that
// arrives with no buffer queued stays in the device until a buffer is queued
// (it is read only as far as the queued buffers can take). An overrun is recovered
// and kept as a report for the UI thread (takeReports), as is input lost
// before it reached the device's buffer (frames read behind the clock by
// more than that buffer: CaptureGapDetector). A failure the PCM cannot
// recover from (the device or its sound server went away) is reported as a
// lost device, returns the partly filled buffer and posts MM_WIM_ERROR once;
// the PCM then stays stopped. A thread that does not answer a start or stop within
// kAnswerTimeout (a sound library stuck after its server died) is abandoned:
// the call fails and the device counts as wedged.
class AlsaCapture {
  public:
    // Opens pcmName for format; the result code of WaveInput::open.
    static int32_t open(const std::string& pcmName, const WAVEFORMATEX& format, HWAVEIN handle,
                        NotifyWindow::Handle window, std::unique_ptr<AlsaCapture>& capture);
    // Ends the thread and closes the PCM.
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    int32_t prepareHeader(WAVEHDR& header);
    int32_t unprepareHeader(WAVEHDR& header);
    int32_t addBuffer(WAVEHDR& header);
    // Both return once the thread has started or stopped the PCM.
    int32_t start();
    void stop();
    // stop, then every queued buffer goes back.
    void reset();
    bool hasQueued();
    // True once the thread failed to answer in time; such a capture must not be
    // destroyed, as its thread may still be using it.
    bool wedged();
    NotifyWindow::Handle window() const { return m_window; }
    // Texts for the event log gathered by the thread since the last call.
    std::vector<std::string> takeReports();

  private:
    AlsaCapture(_snd_pcm* pcm, std::string pcmName, HWAVEIN handle, NotifyWindow::Handle window,
                size_t periodBytes, CaptureGapDetector gaps);

    void run();
    int applyRunState(bool wantRun, bool& pcmRunning);
    void waitForWork(bool pcmRunning);
    void readAvailable(std::vector<char>& scratch);
    // Reads up to bytes (whole frames); false when fewer than asked were read.
    bool readPeriod(std::vector<char>& scratch, size_t bytes);
    size_t queuedSpace();  // bytes the queued buffers can still take
    void recoverOverrun(int error);
    void checkForGap();
    std::string lostReport(const std::string& reason) const;
    void failLocked(const std::string& report);
    void deliver(const char* data, size_t bytes);
    void returnFront(uint32_t bytesRecorded);
    int32_t requestRunState(bool running);
    void wake();

    _snd_pcm* m_pcm;
    const std::string m_pcmName;
    const HWAVEIN m_handle;
    const NotifyWindow::Handle m_window;
    const size_t m_periodBytes;
    CaptureGapDetector m_gaps;  // touched by the capture thread only
    int m_wakeFd = -1;
    // Touched by the capture thread only: how the last overruns came.
    std::chrono::steady_clock::time_point m_lastRecovery;
    bool m_readSinceRecovery = false;
    int m_instantOverruns = 0;  // in a row, each before any input since the last recovery

    // Shared with the UI thread.
    std::mutex m_mutex;
    std::condition_variable m_applied;
    std::deque<WAVEHDR*> m_queue;
    uint32_t m_filled = 0;  // bytes already in the front buffer
    bool m_running = false;
    bool m_closing = false;
    uint64_t m_requested = 0;
    uint64_t m_appliedRequest = 0;
    int m_runError = 0;
    bool m_failed = false;
    bool m_wedged = false;
    std::vector<std::string> m_reports;

    std::thread m_thread;
};
