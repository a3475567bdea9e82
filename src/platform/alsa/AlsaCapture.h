#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WaveInput.h"
#include "platform/alsa/CaptureGapDetector.h"

struct _snd_pcm;

// Posted to the report window when the capture has new reports (wParam: its handle).
constexpr uint32_t MM_WIM_REPORT = 0x3D0;

// One open ALSA capture PCM with its capture thread. The thread is the only
// one that touches the PCM while it runs; it shares with the UI thread only
// the buffer queue and the run state below, under m_mutex. It fills the
// queued buffers in order and posts MM_WIM_DATA for each full one; input that
// arrives with no buffer queued stays in the device until a buffer is queued
// (it is read only as far as the queued buffers can take). An overrun is recovered
// and kept as a report for the UI thread (takeReports), as is input lost
// before it reached the device's buffer (frames read behind the clock by
// more than that buffer: CaptureGapDetector). Each report is also posted to
// the report window (MM_WIM_REPORT) so it is logged at once.
//
// The thread never waits for input without a time limit: a device that
// delivers nothing for longer than its buffer allows has stalled. A stall, or
// a failure the PCM cannot recover from (the device or its sound server went
// away), closes the PCM and opens the same device again, retrying for up to
// reconnectLimit while the window is told the input has stopped
// (MM_WIM_INPUT); once input arrives again the window is told it flows, and
// once the new stream's first delivery is read the time missing is reported
// as a gap. Only when that fails is the device lost: the report is made
// once, the partly filled buffer returned and MM_WIM_ERROR posted once; the
// PCM then stays closed. A thread that does not answer a start or stop within
// kAnswerTimeout (a sound library stuck after its server died) is abandoned:
// the call fails and the device counts as wedged.
class AlsaCapture {
  public:
    // Opens pcmName for format; the result code of WaveInput::open.
    // reportWindow receives MM_WIM_REPORT (wParam: handle) whenever a report is added.
    static int32_t open(const std::string& pcmName, const WAVEFORMATEX& format, HWAVEIN handle,
                        NotifyWindow::Handle window, NotifyWindow::Handle reportWindow,
                        std::chrono::milliseconds reconnectLimit,
                        std::unique_ptr<AlsaCapture>& capture);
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
    // What the device gave when opened and configured.
    struct Granted {
        size_t periodFrames = 0;
        size_t bufferFrames = 0;
    };

    AlsaCapture(_snd_pcm* pcm, std::string pcmName, const WAVEFORMATEX& format, HWAVEIN handle,
                NotifyWindow::Handle window, NotifyWindow::Handle reportWindow,
                std::chrono::milliseconds reconnectLimit, Granted granted);
    // The result code of WaveInput::open.
    static int32_t openPcm(const std::string& pcmName, const WAVEFORMATEX& format, _snd_pcm*& pcm,
                           Granted& granted);

    void run();
    int applyRunState(bool wantRun, bool& pcmRunning);
    void waitForWork(bool pcmRunning);
    void readAvailable(std::vector<char>& scratch);
    bool stalled() const;
    // The input stopped (failure: why the device failed; empty: a stall):
    // opens the device again until it runs or the outage has lasted the
    // reconnect limit; pcmRunning tells whether the PCM runs afterwards.
    void reconnect(const std::string& failure, bool& pcmRunning);
    bool reopen();
    // Waits on the wake descriptor at most timeout; false once the capture
    // is to stop or close.
    bool pauseWhileRunning(std::chrono::milliseconds timeout);
    void inputResumed();
    void report(const std::string& text);
    void postInputState(intptr_t state);
    // Reads up to bytes (whole frames); false when fewer than asked were read.
    bool readPeriod(std::vector<char>& scratch, size_t bytes);
    size_t queuedSpace();  // bytes the queued buffers can still take
    void recoverOverrun(int error);
    void checkForGap();
    void reportOutageLoss();
    void reportGap(int64_t lostMs);
    std::string lostReport(const std::string& reason) const;
    void failLocked(const std::string& report);
    void deliver(const char* data, size_t bytes);
    void returnFront(uint32_t bytesRecorded);
    int32_t requestRunState(bool running);
    void wake();

    _snd_pcm* m_pcm;  // nullptr while the device is being opened again
    const std::string m_pcmName;
    const WAVEFORMATEX m_format;
    const HWAVEIN m_handle;
    const NotifyWindow::Handle m_window;
    const NotifyWindow::Handle m_reportWindow;
    const size_t m_periodBytes;
    const std::chrono::milliseconds m_reconnectLimit;
    int m_wakeFd = -1;
    // Touched by the capture thread only.
    CaptureGapDetector m_gaps;
    int m_periodsPerTurn;
    // Longer than a working device ever goes without delivering.
    std::chrono::steady_clock::duration m_stallLimit;
    // Last time input was read, or the thread had no buffer to read into.
    std::chrono::steady_clock::time_point m_lastInput;
    // Since when the device has been opened again; set while reconnecting.
    std::optional<std::chrono::steady_clock::time_point> m_outageStart;
    std::string m_outageCause;
    bool m_outageLossDue = false;  // input flows again, the outage's gap is yet to be told
    std::string m_lostReason;      // set by a read that found the device gone
    // How the last overruns came.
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
