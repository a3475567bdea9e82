#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
// (it is read only as far as the queued buffers can take). It reads what the
// device holds in one call, and between reads leaves the device unpolled
// until the input the front buffer lacks can have arrived, so it wakes a few
// times per buffer, not at every one of the device's short periods. An
// overrun is recovered and kept as a report for the UI thread (takeReports),
// as is input lost before it reached the device's buffer (frames read behind
// the clock by more than that buffer: CaptureGapDetector). Each report is
// also posted to the report window (MM_WIM_REPORT) so it is logged at once.
//
// The thread never waits for input without a time limit: a device that
// delivers nothing for longer than its buffer allows has stalled. A stall, or
// a failure the PCM cannot recover from (the device or its sound server went
// away), closes the PCM and opens the same device again while the window is
// told the input has stopped (MM_WIM_INPUT); once input arrives again the
// window is told it flows, and once the new stream's first delivery is read
// the time missing is reported as a gap. A stop during the outage reports the
// time from the interruption to the stop as the gap.
//
// A sound library may wait for ever inside any call (a sound server that
// hangs holds its client in the call). So a watchdog thread, which never
// touches the PCM, keeps the limits: a capture thread that has not come
// round its loop for longer than a stall takes counts as stalled, and an
// outage that has lasted reconnectLimit loses the device, wherever the
// capture thread is: the report is made once, the partly filled buffer
// returned and MM_WIM_ERROR posted once; the PCM then stays closed. A thread
// that does not answer a start, stop or shutDown within kAnswerTimeout is
// abandoned with its PCM: the call fails and the device counts as wedged.
//
// ALSA's own messages (snd_lib_error) raised on a capture thread go to that
// capture's reports, only the first since its input last flowed, so an
// outage's retries tell their cause once; routeLibraryMessages sends those
// of other threads elsewhere.
class AlsaCapture {
  public:
    // Opens pcmName for format; the result code of WaveInput::open.
    // reportWindow receives MM_WIM_REPORT (wParam: handle) whenever a report is added.
    static int32_t open(const std::string& pcmName, const WAVEFORMATEX& format, HWAVEIN handle,
                        NotifyWindow::Handle window, NotifyWindow::Handle reportWindow,
                        std::chrono::milliseconds reconnectLimit,
                        std::unique_ptr<AlsaCapture>& capture);
    // Ends both threads; call only after shutDown returned true.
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
    // Ends the capture thread, which closes the PCM. False when the thread
    // does not answer within kAnswerTimeout (a call into the sound library
    // hangs): the capture is then abandoned to it and must not be destroyed.
    bool shutDown();
    NotifyWindow::Handle window() const { return m_window; }
    // Texts for the event log gathered by the thread since the last call.
    std::vector<std::string> takeReports();

    // Installs ALSA's error handler for the process: messages raised on a
    // capture thread go to its reports, those of any other thread to
    // otherThreads, called on the thread that raised it. An empty function
    // gives ALSA its own handler (standard error) back.
    static void routeLibraryMessages(std::function<void(const std::string&)> otherThreads);
    // A message of the sound library raised on this capture's thread.
    void libraryMessage(const std::string& text);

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

    using Clock = std::chrono::steady_clock;

    void run();
    void watch();
    int applyRunState(bool wantRun, bool& pcmRunning);
    // Polls the PCM (while a buffer is queued) and the wake descriptor; false
    // when the PCM's descriptors woke the thread with nothing to read.
    bool waitForWork(bool pcmRunning);
    void setUpPoll();
    void readAvailable();
    bool stalled() const;
    // The input stopped (failure: why the device failed; empty: a stall):
    // opens the device again until it runs, or until the capture is stopped
    // or lost; pcmRunning tells whether the PCM runs afterwards.
    void reconnect(const std::string& failure, bool& pcmRunning);
    // With m_mutex held: the outage begins (told once, whoever notices it first).
    void beginOutageLocked(const std::string& failure, Clock::time_point inputStopped);
    bool reopen();
    // Waits on the wake descriptor at most timeout; false once the capture
    // is to stop or close.
    bool pauseWhileRunning(std::chrono::milliseconds timeout);
    void inputResumed();
    void report(const std::string& text);
    void reportLocked(const std::string& text);
    void tellLibraryMessageLocked();
    void postInputState(intptr_t state);
    size_t queuedSpace();  // bytes the queued buffers can still take
    void recoverOverrun(int error);
    void checkForGap();
    void reportOutageLoss();
    std::string gapReport(int64_t lostMs) const;
    std::string lostReport(const std::string& reason) const;
    void failLocked(const std::string& report);
    // Hands over what was read; true when it ends an outage. frontLeft: the
    // bytes the front buffer can still take afterwards (0: none queued).
    bool deliver(const char* data, size_t bytes, size_t& frontLeft);
    void returnFront(uint32_t bytesRecorded);
    int32_t requestRunState(bool running);
    void wake();

    _snd_pcm* m_pcm;  // nullptr while the device is being opened again
    const std::string m_pcmName;
    const WAVEFORMATEX m_format;
    const HWAVEIN m_handle;
    const NotifyWindow::Handle m_window;
    const NotifyWindow::Handle m_reportWindow;
    const std::chrono::milliseconds m_reconnectLimit;
    const uint64_t m_periodFrames;
    const std::chrono::microseconds m_periodTime;
    int m_wakeFd = -1;
    // Touched by the capture thread only.
    CaptureGapDetector m_gaps;
    std::vector<char> m_scratch;  // a whole device buffer: everything one read can bring
    std::vector<pollfd> m_fds;    // the wake descriptor, then the PCM's
    // Longer than a working device ever goes without delivering.
    Clock::duration m_stallLimit;
    // Last time input was read, or the thread had no buffer to read into.
    Clock::time_point m_lastInput;
    // Until then the device cannot fill the front buffer; the thread does not poll it.
    Clock::time_point m_quietUntil;
    bool m_outageLossDue = false;  // input flows again, the outage's gap is yet to be told
    std::string m_lostReason;      // set by a read that found the device gone
    // How the last overruns came.
    Clock::time_point m_lastRecovery;
    bool m_readSinceRecovery = false;
    int m_instantOverruns = 0;  // in a row, each before any input since the last recovery

    // Shared with the UI thread and the watchdog.
    std::mutex m_mutex;
    std::condition_variable m_applied;
    std::condition_variable m_watchdogWake;
    std::deque<WAVEHDR*> m_queue;
    uint32_t m_filled = 0;  // bytes already in the front buffer
    bool m_running = false;
    bool m_closing = false;
    bool m_threadDone = false;
    uint64_t m_requested = 0;
    uint64_t m_appliedRequest = 0;
    int m_runError = 0;
    bool m_failed = false;
    bool m_wedged = false;
    std::vector<std::string> m_reports;
    // When the capture thread last came round its loop, and whether the PCM then ran.
    Clock::time_point m_heartbeat;
    bool m_capturing = false;
    // Since when the device has been opened again; set while reconnecting.
    std::optional<Clock::time_point> m_outageStart;
    std::string m_outageCause;
    // When the input stopped, while that outage's loss is yet to be told.
    std::optional<Clock::time_point> m_inputStopped;
    bool m_libraryMessageTold = false;  // since the input last flowed
    std::string m_libraryMessage;       // yet to be told

    std::thread m_thread;
    std::thread m_watchdog;
};
