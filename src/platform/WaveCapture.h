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

#include "platform/CaptureDevice.h"
#include "platform/CaptureGapDetector.h"
#include "platform/WaveInput.h"
#include "platform/WindowPoster.h"

// Posted to the report window when the capture has new reports (wParam: its handle).
constexpr uint32_t MM_WIM_REPORT = 0x3D0;

// One open capture device of a WaveInput with its capture thread: the rules
// of a take's input, whatever the sound library. The thread is the only one
// that calls the device (but for its wake) while it runs; it shares with the
// UI thread only the buffer queue and the run state below, under m_mutex. It
// fills the queued buffers in order and posts MM_WIM_DATA for each full one;
// input that arrives with no buffer queued stays in the device until a
// buffer is queued (it is read only as far as the queued buffers can take).
// It reads what the device holds in one call, and between reads leaves the
// device unwatched until the periods the front buffer lacks can have arrived,
// so it wakes about once a buffer, not at every one of the device's short
// periods. An overrun is recovered and kept as a report for the UI thread
// (takeReports), as is input lost before it reached the device's buffer
// (frames read behind the clock by more than that buffer:
// CaptureGapDetector). Each report is also posted to the report window
// (MM_WIM_REPORT) so it is logged at once.
//
// The thread never waits for input without a time limit: a device that
// delivers nothing for longer than its buffer allows has stalled. A stall, or
// a failure the device cannot recover from (the device or its sound server
// went away), closes the device and opens it again while the window is told
// the input has stopped (MM_WIM_INPUT); once input arrives again the window
// is told it flows, and once the new stream's first delivery is read the
// time missing is reported as a gap. A stop during the outage reports the
// time from the interruption to the stop as the gap.
//
// A sound library may wait for ever inside any call. So a watchdog thread,
// which never calls the device (but for its wake), keeps the limits: a
// capture thread that has not come round its loop for longer than a stall
// takes counts as stalled, and an outage that has lasted the reconnect limit
// loses the device, wherever the capture thread is: the report is made once,
// the partly filled buffer returned and MM_WIM_ERROR posted once; the device
// then stays closed. A thread that does not answer a start, stop or shutDown
// within kAnswerTimeout is abandoned with its device: the call fails and the
// device counts as wedged.
//
// The sound library's messages raised on the capture thread go to its
// reports, only the first since its input last flowed, so an outage's retries
// tell their cause once.
class WaveCapture {
  public:
    struct Limits {
        // How long a device whose input stopped is opened again before it is lost.
        std::chrono::milliseconds reconnect{30000};
        // The stall limit is twice the device's buffer, within these bounds.
        std::chrono::milliseconds shortestStall{1000};
        std::chrono::milliseconds longestStall{5000};
    };

    // Opens device, called name in reports, for format; the result code of
    // WaveInput::open. Notifications go through poster, which must outlive
    // the capture; reportWindow receives MM_WIM_REPORT (wParam: handle)
    // whenever a report is added.
    static int32_t open(std::unique_ptr<CaptureDevice> device, const std::string& name,
                        const WAVEFORMATEX& format, HWAVEIN handle, WindowHandle window,
                        WindowHandle reportWindow, WindowPoster& poster, Limits limits,
                        std::unique_ptr<WaveCapture>& capture);
    // Ends both threads; call only after shutDown returned true.
    ~WaveCapture();
    WaveCapture(const WaveCapture&) = delete;
    WaveCapture& operator=(const WaveCapture&) = delete;

    int32_t prepareHeader(WAVEHDR& header);
    int32_t unprepareHeader(WAVEHDR& header);
    int32_t addBuffer(WAVEHDR& header);
    // Both return once the thread has started or stopped the device.
    int32_t start();
    void stop();
    // stop, then every queued buffer goes back.
    void reset();
    bool hasQueued();
    // Ends the capture thread, which closes the device. False when the thread
    // does not answer within kAnswerTimeout (a call into the sound library
    // hangs): the capture is then abandoned to it and must not be destroyed.
    bool shutDown();
    WindowHandle window() const { return m_window; }
    // Texts for the event log gathered by the thread since the last call.
    std::vector<std::string> takeReports();

  private:
    using Clock = std::chrono::steady_clock;

    WaveCapture(std::unique_ptr<CaptureDevice> device, std::string name, const WAVEFORMATEX& format,
                HWAVEIN handle, WindowHandle window, WindowHandle reportWindow,
                WindowPoster& poster, Limits limits, CaptureDevice::Granted granted);

    void run();
    void watch();
    void libraryMessage(const std::string& text);
    int applyRunState(bool wantRun, bool& deviceRunning);
    // Waits for a wake, and for the device while a buffer is queued; false
    // when the device signalled with nothing to read.
    bool waitForWork(bool deviceRunning);
    void readAvailable();
    bool stalled() const;
    // The input stopped (failure: why the device failed; empty: a stall):
    // opens the device again until it runs, or until the capture is stopped
    // or lost; deviceRunning tells whether the device runs afterwards.
    void reconnect(const std::string& failure, bool& deviceRunning);
    // With m_mutex held: the outage begins (told once, whoever notices it first).
    void beginOutageLocked(const std::string& failure, Clock::time_point inputStopped);
    bool reopen();
    // Waits for a wake at most timeout; false once the capture is to stop or close.
    bool pauseWhileRunning(std::chrono::milliseconds timeout);
    void inputResumed();
    void report(const std::string& text);
    void reportLocked(const std::string& text);
    void tellLibraryMessageLocked();
    void postReport();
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

    const std::unique_ptr<CaptureDevice> m_device;
    const std::string m_name;
    const WAVEFORMATEX m_format;
    const HWAVEIN m_handle;
    const WindowHandle m_window;
    const WindowHandle m_reportWindow;
    WindowPoster& m_poster;
    const std::chrono::milliseconds m_reconnectLimit;
    const uint64_t m_periodFrames;
    const std::chrono::microseconds m_periodTime;
    // Touched by the capture thread only.
    CaptureGapDetector m_gaps;
    std::vector<char> m_scratch;  // a whole device buffer: everything one read can bring
    // Longer than a working device ever goes without delivering.
    Clock::duration m_stallLimit;
    // Last time input was read, or the thread had no buffer to read into.
    Clock::time_point m_lastInput;
    // Until then the device cannot fill the front buffer; the thread does not watch it.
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
    // When the capture thread last came round its loop, and whether the device then ran.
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
