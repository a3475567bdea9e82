#include "platform/WaveCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/CurrentThread.h"

namespace {

// Overruns in a row, each too soon after the last recovery to be real, that
// mean the device is gone.
constexpr int MaxInstantOverruns = 5;
// An overrun sooner than this after the last recovery, with no input
// between, cannot be real: the device's buffer (about this long) was not full.
constexpr std::chrono::seconds kInstantOverrun{2};
// Far longer than a start or stop takes on a working device.
constexpr std::chrono::seconds kAnswerTimeout{3};
// A capture thread that has not come round its loop for this long while the
// device was lost is held by the sound library, not merely slow.
constexpr std::chrono::seconds kStuckLimit{1};
// The longest the thread waits for input before it looks at the clock.
constexpr std::chrono::milliseconds kPollLimit{100};
// How often a device that stopped delivering is opened again.
constexpr std::chrono::milliseconds kReconnectPause{250};

bool validPcm16(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
           format.nChannels >= 1 && format.nSamplesPerSec > 0 &&
           format.nBlockAlign == format.nChannels * 2 &&
           format.nAvgBytesPerSec == format.nBlockAlign * format.nSamplesPerSec;
}

}  // namespace

int32_t WaveCapture::open(std::unique_ptr<CaptureDevice> device, const std::string& name,
                          const WAVEFORMATEX& format, HWAVEIN handle, WindowHandle window,
                          WindowHandle reportWindow, WindowPoster& poster, Limits limits,
                          std::unique_ptr<WaveCapture>& capture) {
    if (!validPcm16(format)) return WAVERR_BADFORMAT;
    CaptureDevice::Granted granted;
    if (const int32_t result = device->open(format, granted)) return result;
    granted.bufferFrames = std::max(granted.bufferFrames, granted.periodFrames);
    capture.reset(new WaveCapture(std::move(device), name, format, handle, window, reportWindow,
                                  poster, limits, granted));
    return MMSYSERR_NOERROR;
}

WaveCapture::WaveCapture(std::unique_ptr<CaptureDevice> device, std::string name,
                         const WAVEFORMATEX& format, HWAVEIN handle, WindowHandle window,
                         WindowHandle reportWindow, WindowPoster& poster, Limits limits,
                         CaptureDevice::Granted granted)
    : m_device(std::move(device)),
      m_name(std::move(name)),
      m_format(format),
      m_handle(handle),
      m_window(window),
      m_reportWindow(reportWindow),
      m_poster(poster),
      m_reconnectLimit(limits.reconnect),
      m_periodFrames(granted.periodFrames),
      m_periodTime(
          std::chrono::microseconds(granted.periodFrames * 1000000 / format.nSamplesPerSec)),
      // Input the device's buffer could have held is not a loss; more behind the clock is.
      m_gaps(format.nSamplesPerSec, granted.bufferFrames),
      m_scratch(granted.bufferFrames * format.nBlockAlign),
      // A running device overruns once its buffer is full; one that has
      // neither delivered nor overrun in twice that time is not running.
      m_stallLimit(std::min<Clock::duration>(
          limits.longestStall,
          std::max<Clock::duration>(limits.shortestStall,
                                    std::chrono::microseconds(2 * granted.bufferFrames * 1000000 /
                                                              format.nSamplesPerSec)))),
      m_heartbeat(Clock::now()) {
    m_thread = std::thread([this] { run(); });
    m_watchdog = std::thread([this] { watch(); });
}

WaveCapture::~WaveCapture() {
    shutDown();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_watchdogWake.notify_all();
    m_thread.join();
    m_watchdog.join();
}

bool WaveCapture::shutDown() {
    std::unique_lock lock(m_mutex);
    if (m_wedged) return false;
    m_closing = true;
    m_watchdogWake.notify_all();
    lock.unlock();
    m_device->wake();
    lock.lock();
    if (m_applied.wait_for(lock, kAnswerTimeout, [&] { return m_threadDone; })) return true;
    m_wedged = true;
    return false;
}

int32_t WaveCapture::prepareHeader(WAVEHDR& header) {
    if (!header.lpData || header.dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(m_mutex);
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t WaveCapture::unprepareHeader(WAVEHDR& header) {
    std::lock_guard lock(m_mutex);
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t WaveCapture::addBuffer(WAVEHDR& header) {
    std::lock_guard lock(m_mutex);
    if (!(header.dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header.dwBytesRecorded = 0;
    m_queue.push_back(&header);
    if (m_queue.size() == 1) m_device->wake();  // the thread waits for a buffer before it reads on
    return MMSYSERR_NOERROR;
}

bool WaveCapture::hasQueued() {
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

size_t WaveCapture::queuedSpace() {
    std::lock_guard lock(m_mutex);
    // A capture that is to stop, or was lost, takes no more input: deliver
    // would drop it, and its frames would tell the time since as a gap.
    if (!m_running) return 0;
    size_t space = 0;
    for (const WAVEHDR* header : m_queue) space += header->dwBufferLength;
    return space - m_filled;
}

std::vector<std::string> WaveCapture::takeReports() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_reports, {});
}

int32_t WaveCapture::start() { return requestRunState(true); }

void WaveCapture::stop() {
    requestRunState(false);
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty()) returnFront(m_filled);
}

void WaveCapture::reset() {
    requestRunState(false);
    std::lock_guard lock(m_mutex);
    uint32_t bytes = m_filled;
    while (!m_queue.empty()) {
        returnFront(bytes);
        bytes = 0;
    }
}

int32_t WaveCapture::requestRunState(bool running) {
    const auto asked = Clock::now();
    std::unique_lock lock(m_mutex);
    if (m_wedged) return MMSYSERR_ERROR;
    m_running = running;
    const uint64_t request = ++m_requested;
    // A thread held in the sound library through an outage will not answer in time either.
    const bool stuck = m_outageStart && asked - m_heartbeat > kStuckLimit;
    lock.unlock();
    m_device->wake();
    lock.lock();
    if (stuck ||
        !m_applied.wait_for(lock, kAnswerTimeout, [&] { return m_appliedRequest >= request; })) {
        m_wedged = true;
        m_running = false;
        // The input lost from the interruption to this stop is told all the same.
        if (m_inputStopped) {
            m_reports.push_back(gapReport(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              asked - *std::exchange(m_inputStopped, {}))
                                              .count()));
        }
        m_reports.push_back("Capture from " + m_name + " does not answer; the device is abandoned");
        return MMSYSERR_ERROR;
    }
    if (m_runError == 0) return MMSYSERR_NOERROR;
    m_running = false;
    return MMSYSERR_ERROR;
}

// Called with m_mutex held.
void WaveCapture::returnFront(uint32_t bytesRecorded) {
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    m_filled = 0;
    header->dwBytesRecorded = bytesRecorded;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    m_poster.post(m_window, MM_WIM_DATA, m_handle, reinterpret_cast<intptr_t>(header));
}

// Told after what the thread reports of the same turn: a failure's message
// follows the line that says what the failure means for the recording.
void WaveCapture::libraryMessage(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_libraryMessageTold, true)) return;
    m_libraryMessage = text;
}

// Called with m_mutex held.
void WaveCapture::tellLibraryMessageLocked() {
    if (m_libraryMessage.empty()) return;
    reportLocked(std::exchange(m_libraryMessage, {}));
    postReport();
}

void WaveCapture::run() {
    CurrentThread::setName("quillet-capture");
    m_device->attachThread([this](const std::string& text) { libraryMessage(text); });
    bool deviceRunning = false;
    for (;;) {
        bool wantRun = false;
        uint64_t request = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) break;
            wantRun = m_running;
            request = m_requested;
        }
        const int error = applyRunState(wantRun, deviceRunning);
        {
            std::lock_guard lock(m_mutex);
            if (m_appliedRequest != request) {
                m_appliedRequest = request;
                m_runError = error;
                m_applied.notify_all();
            }
            m_heartbeat = Clock::now();
            m_capturing = deviceRunning;
            tellLibraryMessageLocked();
        }
        const bool readable = waitForWork(deviceRunning);
        if (!deviceRunning) continue;
        if (readable) readAvailable();
        if (!m_lostReason.empty() || stalled())
            reconnect(std::exchange(m_lostReason, {}), deviceRunning);
    }
    if (m_device->isOpen()) {
        if (deviceRunning) m_device->drop();
        m_device->close();
    }
    std::lock_guard lock(m_mutex);
    m_threadDone = true;
    m_applied.notify_all();
}

// Keeps the limits the capture thread cannot keep while the sound library holds it.
void WaveCapture::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_closing) {
        const auto now = Clock::now();
        if (m_failed) {
            // Nothing more to keep; ended with the capture, which may be abandoned.
            m_watchdogWake.wait(lock);
        } else if (m_outageStart) {
            const auto deadline = *m_outageStart + m_reconnectLimit;
            if (now < deadline) {
                m_watchdogWake.wait_until(lock, deadline);
                continue;
            }
            if (now - m_heartbeat > kStuckLimit) m_wedged = true;
            failLocked(
                lostReport(m_outageCause.empty() ? "it stopped delivering input" : m_outageCause));
        } else if (m_capturing && now - m_heartbeat > m_stallLimit) {
            beginOutageLocked({}, m_heartbeat);
        } else {
            m_watchdogWake.wait_until(lock, std::max(now, m_heartbeat) + m_stallLimit);
        }
    }
}

int WaveCapture::applyRunState(bool wantRun, bool& deviceRunning) {
    // Stopped during an outage, or before the first delivery after one was read whole.
    if (!wantRun && (m_outageLossDue || m_inputStopped)) reportOutageLoss();
    if (wantRun == deviceRunning) return 0;
    if (!wantRun) {
        m_device->drop();
        deviceRunning = false;
        return 0;
    }
    if (!m_device->isOpen() && !reopen()) return -ENODEV;
    if (const int error = m_device->start(); error < 0) return error;
    const auto now = CaptureGapDetector::Clock::now();
    m_gaps.started(now);
    m_lastInput = now;
    {
        std::lock_guard lock(m_mutex);
        m_libraryMessageTold = false;
    }
    deviceRunning = true;
    return 0;
}

bool WaveCapture::waitForWork(bool deviceRunning) {
    const auto now = Clock::now();
    const bool quiet = deviceRunning && now < m_quietUntil;
    // Input stays in the device until a buffer can take it.
    const bool watchDevice = !quiet && deviceRunning && hasQueued();
    // While the device runs, never without a limit: one that stops delivering must be noticed.
    int timeout = deviceRunning ? static_cast<int>(kPollLimit.count()) : -1;
    if (quiet) {
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                       std::min<Clock::duration>(m_quietUntil - now, kPollLimit))
                                       .count());
    }
    if (m_device->wait(watchDevice, timeout) != CaptureDevice::Wake::Nothing) return true;
    // Signalled with too little to read. A device that stays signalled until
    // its next delivery (PipeWire's ALSA plugin) would wake the thread at once
    // again: it waits instead until a period after the last input, when the
    // next one is due, or a period from now.
    const auto due = m_lastInput + m_periodTime;
    m_quietUntil = due > now ? due : now + m_periodTime;
    return false;
}

// Everything the device holds, as far as the queued buffers can take it, in
// one read: a read that does not wait returns what is there. The rest waits
// in the device.
void WaveCapture::readAvailable() {
    const size_t bytes = std::min(m_scratch.size(), queuedSpace());
    if (bytes == 0) {
        // Not waiting for the device: the time without a buffer is no stall.
        m_lastInput = Clock::now();
        return;
    }
    const size_t frames = bytes / m_format.nBlockAlign;
    if (frames == 0) return;
    const long got = m_device->read(m_scratch.data(), frames);
    if (got == -EAGAIN || got == 0) return;
    if (got == -EPIPE || got == -ESTRPIPE) return recoverOverrun(static_cast<int>(got));
    if (got < 0) {
        m_lostReason = m_device->errorText(static_cast<int>(got));
        return;
    }
    m_gaps.counted(static_cast<uint64_t>(got));
    m_readSinceRecovery = true;
    m_lastInput = Clock::now();
    size_t frontLeft = 0;
    if (deliver(m_scratch.data(), static_cast<size_t>(got) * m_format.nBlockAlign, frontLeft))
        inputResumed();
    // A read that stops short has emptied the device's backlog.
    if (static_cast<size_t>(got) >= frames) return;
    checkForGap();
    // The front buffer cannot be full before the periods it lacks have
    // arrived: the thread sleeps until then, so it wakes about once a buffer
    // however short the device's periods.
    const uint64_t framesLeft = frontLeft / m_format.nBlockAlign;
    const uint64_t periodsLeft = (framesLeft + m_periodFrames - 1) / m_periodFrames;
    m_quietUntil = m_lastInput + periodsLeft * m_periodTime;
}

bool WaveCapture::stalled() const { return Clock::now() - m_lastInput > m_stallLimit; }

// Only once the device's backlog is read: input still waiting in the device
// (or in its sound server) is late, not lost.
void WaveCapture::checkForGap() {
    if (m_outageLossDue) return reportOutageLoss();
    const int64_t lostMs = m_gaps.gapMs(CaptureGapDetector::Clock::now());
    if (lostMs == 0) return;
    report(gapReport(lostMs));
}

// What the clock says is missing after an outage is its loss, whatever its length.
void WaveCapture::reportOutageLoss() {
    m_outageLossDue = false;
    const int64_t lostMs = m_gaps.lossMs(CaptureGapDetector::Clock::now());
    {
        std::lock_guard lock(m_mutex);
        // Told already by a stop the thread could not answer in time.
        if (!m_inputStopped) return;
        m_inputStopped.reset();
        m_outageStart.reset();
        reportLocked(gapReport(lostMs));
    }
    postReport();
}

std::string WaveCapture::gapReport(int64_t lostMs) const {
    return "Capture gap on " + m_name + ": about " + std::to_string(lostMs) + " ms of input lost";
}

// The first input after an outage. Its loss is told once the new stream's
// first delivery is read whole: what it still holds arrived, it is not lost.
void WaveCapture::inputResumed() {
    m_outageLossDue = true;
    postInputState(WIM_INPUT_FLOWING);
}

void WaveCapture::beginOutageLocked(const std::string& failure, Clock::time_point inputStopped) {
    if (m_outageStart) return;
    m_outageStart = Clock::now();
    m_outageCause = failure;
    m_inputStopped = inputStopped;
    m_watchdogWake.notify_all();  // its limit starts now
    reportLocked(failure.empty()
                     ? "Capture stalled on " + m_name
                     : "Capture interrupted on " + m_name + " (" + failure + "); opening it again");
    postReport();
    postInputState(WIM_INPUT_STOPPED);
}

void WaveCapture::reconnect(const std::string& failure, bool& deviceRunning) {
    {
        // Told once per outage, however many times the device is opened again.
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        beginOutageLocked(failure, now - std::chrono::milliseconds(m_gaps.behindMs(now)));
        m_capturing = false;
    }
    // Input waiting in the old stream is lost with it; a restarted server or
    // session manager links only a new stream.
    m_device->drop();
    m_device->close();
    deviceRunning = false;
    // A pause before each try: a server that just went away is not back at
    // once. The watchdog tells when the outage has lasted too long.
    while (pauseWhileRunning(kReconnectPause)) {
        if (!reopen()) continue;
        if (m_device->start() == 0) {
            m_lastInput = Clock::now();
            m_readSinceRecovery = false;
            m_instantOverruns = 0;
            deviceRunning = true;
            return;
        }
        m_device->close();
    }
    // Stopped or closed meanwhile: a new start opens the device again.
}

// Opens the device again as it was opened first.
bool WaveCapture::reopen() {
    CaptureDevice::Granted granted;
    return m_device->open(m_format, granted) == MMSYSERR_NOERROR;
}

bool WaveCapture::pauseWhileRunning(std::chrono::milliseconds timeout) {
    m_device->wait(false, static_cast<int>(timeout.count()));
    std::lock_guard lock(m_mutex);
    m_heartbeat = Clock::now();
    tellLibraryMessageLocked();
    return m_running && !m_closing;
}

void WaveCapture::report(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        reportLocked(text);
    }
    postReport();
}

void WaveCapture::reportLocked(const std::string& text) { m_reports.push_back(text); }

void WaveCapture::postReport() { m_poster.post(m_reportWindow, MM_WIM_REPORT, m_handle, 0); }

void WaveCapture::postInputState(intptr_t state) {
    m_poster.post(m_window, MM_WIM_INPUT, m_handle, state);
}

std::string WaveCapture::lostReport(const std::string& reason) const {
    return "Capture device lost: " + m_name + " (" + reason + ")";
}

// The overrun's loss is what the clock says is missing once capture runs
// again: the input the device dropped and the time it stood.
void WaveCapture::recoverOverrun(int error) {
    // A restarted device fills its whole buffer before it can overrun again.
    // Overruns sooner than that with no input between come from a device
    // whose server is gone (PipeWire's ALSA plugin), which recovers every
    // time and delivers nothing; they are not told as overruns, as their time
    // is told with the device's loss or the gap that follows.
    const auto now = Clock::now();
    const bool instant = !m_readSinceRecovery && now - m_lastRecovery < kInstantOverrun;
    m_instantOverruns = instant ? m_instantOverruns + 1 : 0;
    m_lastRecovery = now;
    m_readSinceRecovery = false;
    const int started = m_device->recover(error);
    if (m_instantOverruns >= MaxInstantOverruns) {
        m_lostReason = "it overruns again at once after every recovery";
        return;
    }
    if (started < 0) {
        m_lostReason = m_device->errorText(started);
        return;
    }
    if (instant || m_outageLossDue) return;
    std::unique_lock lock(m_mutex);
    if (m_outageStart) return;
    lock.unlock();
    report("Capture overrun on " + m_name + ": about " +
           std::to_string(m_gaps.lossMs(CaptureGapDetector::Clock::now())) + " ms of input lost");
}

// Called with m_mutex held. What the front buffer holds is handed over before
// the failure is told, so the recording keeps every sample captured.
void WaveCapture::failLocked(const std::string& report) {
    m_reports.push_back(report);
    m_running = false;
    if (m_failed) return;
    m_failed = true;
    m_inputStopped.reset();
    if (!m_queue.empty() && m_filled > 0) returnFront(m_filled);
    m_poster.post(m_window, MM_WIM_ERROR, m_handle, 0);
    postReport();
    m_device->wake();  // out of the pause between tries
}

bool WaveCapture::deliver(const char* data, size_t bytes, size_t& frontLeft) {
    std::lock_guard lock(m_mutex);
    frontLeft = 0;
    if (!m_running) return false;
    while (bytes > 0 && !m_queue.empty()) {
        WAVEHDR& header = *m_queue.front();
        const size_t count = std::min(bytes, size_t{header.dwBufferLength - m_filled});
        std::memcpy(header.lpData + m_filled, data, count);
        m_filled += static_cast<uint32_t>(count);
        data += count;
        bytes -= count;
        if (m_filled == header.dwBufferLength) returnFront(m_filled);
    }
    if (!m_queue.empty()) frontLeft = m_queue.front()->dwBufferLength - m_filled;
    if (!m_outageStart) return false;
    // Whoever began the outage (this thread, or the watchdog while a call held it), it ends here.
    m_outageStart.reset();
    m_libraryMessageTold = false;
    return true;
}
