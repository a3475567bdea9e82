#include "platform/alsa/AlsaCapture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/posix/CurrentThread.h"

namespace {

// Short periods wake the reader for every capture buffer, also where a sound
// server delivers in quanta of 1024 or 2048 frames: at most 1024 frames at
// 44.1 kHz (PipeWire's plugin, given 882-frame periods, went seconds without
// delivering on a loaded machine). The longest such period that divides the
// recorder's capture buffer (10240 bytes) fills each buffer in the same
// number of periods, so buffers are handed over evenly (evenPeriod). A long device buffer
// holds the input while no capture buffer is queued (sound servers deliver in
// bursts of several hundred milliseconds).
constexpr unsigned PeriodMicroseconds = 23220;
constexpr snd_pcm_uframes_t MaxPeriodFrames = 1024;
constexpr uint32_t UsualCaptureBufferBytes = 10240;
constexpr unsigned BufferMicroseconds = 2000000;
// Overruns in a row, each too soon after the last recovery to be real, that
// mean the device is gone.
constexpr int MaxInstantOverruns = 5;
// Far longer than a start or stop takes on a working device.
constexpr std::chrono::seconds kAnswerTimeout{3};
// A capture thread that has not come round its loop for this long while the
// device was lost is held by the sound library, not merely slow.
constexpr std::chrono::seconds kStuckLimit{1};
// The longest the thread waits for input before it looks at the clock.
constexpr std::chrono::milliseconds kPollLimit{100};
// A device that delivers nothing for this long has stalled, whatever its buffer.
constexpr std::chrono::seconds kMaxStallLimit{5};
// How often a device that stopped delivering is opened again.
constexpr std::chrono::milliseconds kReconnectPause{250};

bool validPcm16(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
           format.nChannels >= 1 && format.nSamplesPerSec > 0 &&
           format.nBlockAlign == format.nChannels * 2 &&
           format.nAvgBytesPerSec == format.nBlockAlign * format.nSamplesPerSec;
}

int32_t openResult(int error) {
    if (error == -EBUSY) return MMSYSERR_ALLOCATED;
    if (error == -ENOENT || error == -ENODEV || error == -ENXIO) return MMSYSERR_BADDEVICEID;
    return MMSYSERR_ERROR;
}

// The longest power of two of at most PeriodMicroseconds and MaxPeriodFrames
// that divides the usual capture buffer: sound servers run their graphs in
// power-of-two quanta, so such periods also fall on the server's deliveries.
snd_pcm_uframes_t evenPeriod(const WAVEFORMATEX& format) {
    const uint64_t longest = std::min<uint64_t>(
        MaxPeriodFrames, uint64_t{format.nSamplesPerSec} * PeriodMicroseconds / 1000000);
    const uint64_t bufferFrames = UsualCaptureBufferBytes / format.nBlockAlign;
    snd_pcm_uframes_t period = 1;
    while (period * 2 <= longest && bufferFrames % (period * 2) == 0) period *= 2;
    return period;
}

// Sets the hardware parameters; the period size in frames, or 0 when the
// device refuses the format. bufferFrames: the device buffer it granted.
snd_pcm_uframes_t configure(snd_pcm_t* pcm, const WAVEFORMATEX& format,
                            snd_pcm_uframes_t& bufferFrames) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned buffer = BufferMicroseconds;
    snd_pcm_uframes_t period = evenPeriod(format);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, format.nSamplesPerSec, 0) < 0) {
        return 0;
    }
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0) return 0;
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    return periodFrames;
}

}  // namespace

int32_t AlsaCapture::openPcm(const std::string& pcmName, const WAVEFORMATEX& format,
                             snd_pcm_t*& pcm, Granted& granted) {
    pcm = nullptr;
    const int error = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (error < 0) return openResult(error);
    snd_pcm_uframes_t bufferFrames = 0;
    const snd_pcm_uframes_t periodFrames = configure(pcm, format, bufferFrames);
    if (periodFrames == 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return WAVERR_BADFORMAT;
    }
    granted = {periodFrames, std::max(bufferFrames, periodFrames)};
    return MMSYSERR_NOERROR;
}

int32_t AlsaCapture::open(const std::string& pcmName, const WAVEFORMATEX& format, HWAVEIN handle,
                          NotifyWindow::Handle window, NotifyWindow::Handle reportWindow,
                          std::chrono::milliseconds reconnectLimit,
                          std::unique_ptr<AlsaCapture>& capture) {
    if (!validPcm16(format)) return WAVERR_BADFORMAT;
    snd_pcm_t* pcm = nullptr;
    Granted granted;
    if (const int32_t result = openPcm(pcmName, format, pcm, granted)) return result;
    capture.reset(new AlsaCapture(pcm, pcmName, format, handle, window, reportWindow,
                                  reconnectLimit, granted));
    return MMSYSERR_NOERROR;
}

AlsaCapture::AlsaCapture(snd_pcm_t* pcm, std::string pcmName, const WAVEFORMATEX& format,
                         HWAVEIN handle, NotifyWindow::Handle window,
                         NotifyWindow::Handle reportWindow,
                         std::chrono::milliseconds reconnectLimit, Granted granted)
    : m_pcm(pcm),
      m_pcmName(std::move(pcmName)),
      m_format(format),
      m_handle(handle),
      m_window(window),
      m_reportWindow(reportWindow),
      m_reconnectLimit(reconnectLimit),
      m_periodFrames(granted.periodFrames),
      m_periodTime(
          std::chrono::microseconds(granted.periodFrames * 1000000 / format.nSamplesPerSec)),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      // Input the device's buffer could have held is not a loss; more behind the clock is.
      m_gaps(format.nSamplesPerSec, granted.bufferFrames),
      m_scratch(granted.bufferFrames * format.nBlockAlign),
      // A running device overruns once its buffer is full; one that has
      // neither delivered nor overrun in twice that time is not running.
      m_stallLimit(std::min<Clock::duration>(
          kMaxStallLimit,
          std::max<Clock::duration>(std::chrono::seconds(1),
                                    std::chrono::microseconds(2 * granted.bufferFrames * 1000000 /
                                                              format.nSamplesPerSec)))),
      m_heartbeat(Clock::now()) {
    setUpPoll();
    m_thread = std::thread([this] { run(); });
    m_watchdog = std::thread([this] { watch(); });
}

AlsaCapture::~AlsaCapture() {
    shutDown();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_watchdogWake.notify_all();
    m_thread.join();
    m_watchdog.join();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool AlsaCapture::shutDown() {
    std::unique_lock lock(m_mutex);
    if (m_wedged) return false;
    m_closing = true;
    m_watchdogWake.notify_all();
    lock.unlock();
    wake();
    lock.lock();
    if (m_applied.wait_for(lock, kAnswerTimeout, [&] { return m_threadDone; })) return true;
    m_wedged = true;
    return false;
}

void AlsaCapture::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

int32_t AlsaCapture::prepareHeader(WAVEHDR& header) {
    if (!header.lpData || header.dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(m_mutex);
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t AlsaCapture::unprepareHeader(WAVEHDR& header) {
    std::lock_guard lock(m_mutex);
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t AlsaCapture::addBuffer(WAVEHDR& header) {
    std::lock_guard lock(m_mutex);
    if (!(header.dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header.dwBytesRecorded = 0;
    m_queue.push_back(&header);
    if (m_queue.size() == 1) wake();  // the thread waits for a buffer before it reads on
    return MMSYSERR_NOERROR;
}

bool AlsaCapture::hasQueued() {
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

size_t AlsaCapture::queuedSpace() {
    std::lock_guard lock(m_mutex);
    size_t space = 0;
    for (const WAVEHDR* header : m_queue) space += header->dwBufferLength;
    return space - m_filled;
}

std::vector<std::string> AlsaCapture::takeReports() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_reports, {});
}

int32_t AlsaCapture::start() { return requestRunState(true); }

void AlsaCapture::stop() {
    requestRunState(false);
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty()) returnFront(m_filled);
}

void AlsaCapture::reset() {
    requestRunState(false);
    std::lock_guard lock(m_mutex);
    uint32_t bytes = m_filled;
    while (!m_queue.empty()) {
        returnFront(bytes);
        bytes = 0;
    }
}

int32_t AlsaCapture::requestRunState(bool running) {
    const auto asked = Clock::now();
    std::unique_lock lock(m_mutex);
    if (m_wedged) return MMSYSERR_ERROR;
    m_running = running;
    const uint64_t request = ++m_requested;
    // A thread held in the sound library through an outage will not answer in time either.
    const bool stuck = m_outageStart && asked - m_heartbeat > kStuckLimit;
    lock.unlock();
    wake();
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
        m_reports.push_back("Capture from " + m_pcmName +
                            " does not answer; the device is abandoned");
        return MMSYSERR_ERROR;
    }
    if (m_runError == 0) return MMSYSERR_NOERROR;
    m_running = false;
    return MMSYSERR_ERROR;
}

// Called with m_mutex held.
void AlsaCapture::returnFront(uint32_t bytesRecorded) {
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    m_filled = 0;
    header->dwBytesRecorded = bytesRecorded;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    NotifyWindow::post(m_window, MM_WIM_DATA, m_handle, reinterpret_cast<intptr_t>(header));
}

namespace {

thread_local AlsaCapture* t_capture = nullptr;  // the capture whose thread this is
std::function<void(const std::string&)>* g_otherThreads = nullptr;

void routeLibraryMessage(const char* file, int line, const char* function, int error,
                         const char* format, ...) {
    char text[1024];
    int length = std::snprintf(text, sizeof text, "ALSA lib %s:%i:(%s) ", file, line, function);
    va_list arguments;
    va_start(arguments, format);
    if (length >= 0 && static_cast<size_t>(length) < sizeof text)
        length += std::vsnprintf(text + length, sizeof text - length, format, arguments);
    va_end(arguments);
    std::string message(text);
    if (error != 0) message += std::string(": ") + snd_strerror(error);
    if (t_capture) {
        t_capture->libraryMessage(message);
    } else if (g_otherThreads) {
        (*g_otherThreads)(message);
    }
}

}  // namespace

void AlsaCapture::routeLibraryMessages(std::function<void(const std::string&)> otherThreads) {
    static std::function<void(const std::string&)> sink;
    sink = std::move(otherThreads);
    g_otherThreads = sink ? &sink : nullptr;
    snd_lib_error_set_handler(sink ? routeLibraryMessage : nullptr);
}

// Told after what the thread reports of the same turn: a failure's message
// follows the line that says what the failure means for the recording.
void AlsaCapture::libraryMessage(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_libraryMessageTold, true)) return;
    m_libraryMessage = text;
}

// Called with m_mutex held.
void AlsaCapture::tellLibraryMessageLocked() {
    if (m_libraryMessage.empty()) return;
    reportLocked(std::exchange(m_libraryMessage, {}));
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
}

void AlsaCapture::run() {
    t_capture = this;
    CurrentThread::setName("quillet-capture");
    bool pcmRunning = false;
    for (;;) {
        bool wantRun = false;
        uint64_t request = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) break;
            wantRun = m_running;
            request = m_requested;
        }
        const int error = applyRunState(wantRun, pcmRunning);
        {
            std::lock_guard lock(m_mutex);
            if (m_appliedRequest != request) {
                m_appliedRequest = request;
                m_runError = error;
                m_applied.notify_all();
            }
            m_heartbeat = Clock::now();
            m_capturing = pcmRunning;
            tellLibraryMessageLocked();
        }
        const bool readable = waitForWork(pcmRunning);
        if (!pcmRunning) continue;
        if (readable) readAvailable();
        if (!m_lostReason.empty() || stalled())
            reconnect(std::exchange(m_lostReason, {}), pcmRunning);
    }
    if (m_pcm) {
        if (pcmRunning) snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_threadDone = true;
    m_applied.notify_all();
}

// Keeps the limits the capture thread cannot keep while the sound library holds it.
void AlsaCapture::watch() {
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

int AlsaCapture::applyRunState(bool wantRun, bool& pcmRunning) {
    // Stopped during an outage, or before the first delivery after one was read whole.
    if (!wantRun && (m_outageLossDue || m_inputStopped)) reportOutageLoss();
    if (wantRun == pcmRunning) return 0;
    if (!wantRun) {
        snd_pcm_drop(m_pcm);
        pcmRunning = false;
        return 0;
    }
    if (!m_pcm && !reopen()) return -ENODEV;
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) {
        if (const int error = snd_pcm_prepare(m_pcm); error < 0) return error;
    }
    if (const int error = snd_pcm_start(m_pcm); error < 0) return error;
    const auto now = CaptureGapDetector::Clock::now();
    m_gaps.started(now);
    m_lastInput = now;
    {
        std::lock_guard lock(m_mutex);
        m_libraryMessageTold = false;
    }
    pcmRunning = true;
    return 0;
}

void AlsaCapture::setUpPoll() {
    m_fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
    const int count = m_pcm ? snd_pcm_poll_descriptors_count(m_pcm) : 0;
    if (count <= 0) return;
    m_fds.resize(1 + static_cast<size_t>(count));
    const int filled = snd_pcm_poll_descriptors(m_pcm, &m_fds[1], static_cast<unsigned>(count));
    m_fds.resize(1 + static_cast<size_t>(std::max(filled, 0)));
}

bool AlsaCapture::waitForWork(bool pcmRunning) {
    const auto now = Clock::now();
    const bool quiet = pcmRunning && now < m_quietUntil;
    // Input stays in the device until a buffer can take it.
    const size_t count = !quiet && pcmRunning && hasQueued() ? m_fds.size() : 1;
    for (pollfd& fd : m_fds) fd.revents = 0;
    // While the device runs, never without a limit: one that stops delivering must be noticed.
    int timeout = pcmRunning ? static_cast<int>(kPollLimit.count()) : -1;
    if (quiet) {
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                       std::min<Clock::duration>(m_quietUntil - now, kPollLimit))
                                       .count());
    }
    if (poll(m_fds.data(), count, timeout) <= 0) return true;
    if (m_fds[0].revents & POLLIN) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &value, sizeof value);
        return true;
    }
    if (count == 1) return true;
    // Plugins (the sound server's among them) signal through their own
    // descriptors and rearm them only when asked what the events mean.
    unsigned short revents = 0;
    const int asked = snd_pcm_poll_descriptors_revents(m_pcm, &m_fds[1],
                                                       static_cast<unsigned>(count - 1), &revents);
    // An error is the read's to tell.
    if (asked < 0 || revents != 0) return true;
    // Woken with too little to read. A plugin whose descriptor stays ready
    // until its next delivery (PipeWire's) would wake the thread at once
    // again: it waits instead until a period after the last input, when the
    // next one is due, or a period from now.
    const auto due = m_lastInput + m_periodTime;
    m_quietUntil = due > now ? due : now + m_periodTime;
    return false;
}

// Everything the device holds, as far as the queued buffers can take it, in
// one read: a non-blocking read returns what is there. The rest waits in the device.
void AlsaCapture::readAvailable() {
    const size_t bytes = std::min(m_scratch.size(), queuedSpace());
    if (bytes == 0) {
        // Not waiting for the device: the time without a buffer is no stall.
        m_lastInput = Clock::now();
        return;
    }
    const snd_pcm_uframes_t frames = snd_pcm_bytes_to_frames(m_pcm, static_cast<ssize_t>(bytes));
    if (frames == 0) return;
    const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, m_scratch.data(), frames);
    if (got == -EAGAIN || got == 0) return;
    if (got == -EPIPE || got == -ESTRPIPE) return recoverOverrun(static_cast<int>(got));
    if (got < 0) {
        m_lostReason = snd_strerror(static_cast<int>(got));
        return;
    }
    m_gaps.counted(static_cast<uint64_t>(got));
    m_readSinceRecovery = true;
    m_lastInput = Clock::now();
    size_t frontLeft = 0;
    if (deliver(m_scratch.data(), static_cast<size_t>(snd_pcm_frames_to_bytes(m_pcm, got)),
                frontLeft))
        inputResumed();
    // A read that stops short has emptied the device's backlog.
    if (static_cast<snd_pcm_uframes_t>(got) >= frames) return;
    checkForGap();
    // The front buffer cannot be full before the input it lacks has arrived:
    // the wakes of the periods before its last one would read in vain.
    const uint64_t framesLeft = frontLeft / m_format.nBlockAlign;
    if (framesLeft > m_periodFrames)
        m_quietUntil = m_lastInput + (framesLeft / m_periodFrames - 1) * m_periodTime;
}

bool AlsaCapture::stalled() const { return Clock::now() - m_lastInput > m_stallLimit; }

// Only once the device's backlog is read: input still waiting in the device
// (or in its sound server) is late, not lost.
void AlsaCapture::checkForGap() {
    if (m_outageLossDue) return reportOutageLoss();
    const int64_t lostMs = m_gaps.gapMs(CaptureGapDetector::Clock::now());
    if (lostMs == 0) return;
    report(gapReport(lostMs));
}

// What the clock says is missing after an outage is its loss, whatever its length.
void AlsaCapture::reportOutageLoss() {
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
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
}

std::string AlsaCapture::gapReport(int64_t lostMs) const {
    return "Capture gap on " + m_pcmName + ": about " + std::to_string(lostMs) +
           " ms of input lost";
}

// The first input after an outage. Its loss is told once the new stream's
// first delivery is read whole: what it still holds arrived, it is not lost.
void AlsaCapture::inputResumed() {
    m_outageLossDue = true;
    postInputState(WIM_INPUT_FLOWING);
}

void AlsaCapture::beginOutageLocked(const std::string& failure, Clock::time_point inputStopped) {
    if (m_outageStart) return;
    m_outageStart = Clock::now();
    m_outageCause = failure;
    m_inputStopped = inputStopped;
    m_watchdogWake.notify_all();  // its limit starts now
    reportLocked(failure.empty() ? "Capture stalled on " + m_pcmName
                                 : "Capture interrupted on " + m_pcmName + " (" + failure +
                                       "); opening it again");
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
    postInputState(WIM_INPUT_STOPPED);
}

void AlsaCapture::reconnect(const std::string& failure, bool& pcmRunning) {
    {
        // Told once per outage, however many times the device is opened again.
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        beginOutageLocked(failure, now - std::chrono::milliseconds(m_gaps.behindMs(now)));
        m_capturing = false;
    }
    // Input waiting in the old PCM is lost with it; a restarted server or
    // session manager links only a new stream.
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    pcmRunning = false;
    // A pause before each try: a server that just went away is not back at
    // once. The watchdog tells when the outage has lasted too long.
    while (pauseWhileRunning(kReconnectPause)) {
        if (!reopen()) continue;
        if (snd_pcm_start(m_pcm) == 0) {
            m_lastInput = Clock::now();
            m_readSinceRecovery = false;
            m_instantOverruns = 0;
            pcmRunning = true;
            return;
        }
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
        setUpPoll();
    }
    // Stopped or closed meanwhile: a new start opens the device again.
}

// Opens the device again as it was opened first.
bool AlsaCapture::reopen() {
    Granted granted;
    const bool opened = openPcm(m_pcmName, m_format, m_pcm, granted) == MMSYSERR_NOERROR;
    setUpPoll();
    return opened;
}

bool AlsaCapture::pauseWhileRunning(std::chrono::milliseconds timeout) {
    pollfd fd{m_wakeFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
    }
    std::lock_guard lock(m_mutex);
    m_heartbeat = Clock::now();
    tellLibraryMessageLocked();
    return m_running && !m_closing;
}

void AlsaCapture::report(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        reportLocked(text);
    }
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
}

void AlsaCapture::reportLocked(const std::string& text) { m_reports.push_back(text); }

void AlsaCapture::postInputState(intptr_t state) {
    NotifyWindow::post(m_window, MM_WIM_INPUT, m_handle, state);
}

std::string AlsaCapture::lostReport(const std::string& reason) const {
    return "Capture device lost: " + m_pcmName + " (" + reason + ")";
}

// The overrun's loss is what the clock says is missing once capture runs
// again: the input the device dropped and the time it stood.
void AlsaCapture::recoverOverrun(int error) {
    // A restarted device fills its whole buffer before it can overrun again.
    // Overruns sooner than that with no input between come from a plugin
    // whose server is gone (PipeWire's), which recovers every time and
    // delivers nothing; they are not told as overruns, as their time is
    // told with the device's loss or the gap that follows.
    const auto now = Clock::now();
    const bool instant = !m_readSinceRecovery &&
                         now - m_lastRecovery < std::chrono::microseconds(BufferMicroseconds);
    m_instantOverruns = instant ? m_instantOverruns + 1 : 0;
    m_lastRecovery = now;
    m_readSinceRecovery = false;
    const int recovered = snd_pcm_recover(m_pcm, error, 1);
    const int started = recovered < 0 ? recovered : snd_pcm_start(m_pcm);
    if (m_instantOverruns >= MaxInstantOverruns) {
        m_lostReason = "it overruns again at once after every recovery";
        return;
    }
    if (started < 0) {
        m_lostReason = snd_strerror(started);
        return;
    }
    if (instant || m_outageLossDue) return;
    std::unique_lock lock(m_mutex);
    if (m_outageStart) return;
    lock.unlock();
    report("Capture overrun on " + m_pcmName + ": about " +
           std::to_string(m_gaps.lossMs(CaptureGapDetector::Clock::now())) + " ms of input lost");
}

// Called with m_mutex held. What the front buffer holds is handed over before
// the failure is told, so the recording keeps every sample captured.
void AlsaCapture::failLocked(const std::string& report) {
    m_reports.push_back(report);
    m_running = false;
    if (m_failed) return;
    m_failed = true;
    m_inputStopped.reset();
    if (!m_queue.empty() && m_filled > 0) returnFront(m_filled);
    NotifyWindow::post(m_window, MM_WIM_ERROR, m_handle, 0);
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
    wake();  // out of the pause between tries
}

bool AlsaCapture::deliver(const char* data, size_t bytes, size_t& frontLeft) {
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
