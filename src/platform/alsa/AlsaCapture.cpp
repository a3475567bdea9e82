#include "platform/alsa/AlsaCapture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Short periods wake the reader for every capture buffer, also where a sound
// server delivers in quanta of 1024 or 2048 frames: 1024 frames at 44.1 kHz
// (PipeWire's plugin, given 882-frame periods, went seconds without
// delivering on a loaded machine). A long device buffer holds the input while
// no capture buffer is queued (sound servers deliver in bursts of several
// hundred milliseconds).
constexpr unsigned PeriodMicroseconds = 23220;
constexpr snd_pcm_uframes_t MaxPeriodFrames = 1024;
constexpr unsigned BufferMicroseconds = 2000000;
// Overruns in a row, each too soon after the last recovery to be real, that
// mean the device is gone.
constexpr int MaxInstantOverruns = 5;
// Far longer than a start or stop takes on a working device.
constexpr std::chrono::seconds kAnswerTimeout{3};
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

// Sets the hardware parameters; the period size in frames, or 0 when the
// device refuses the format. bufferFrames: the device buffer it granted.
snd_pcm_uframes_t configure(snd_pcm_t* pcm, const WAVEFORMATEX& format,
                            snd_pcm_uframes_t& bufferFrames) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned buffer = BufferMicroseconds;
    snd_pcm_uframes_t period = std::min<snd_pcm_uframes_t>(
        MaxPeriodFrames, uint64_t{format.nSamplesPerSec} * PeriodMicroseconds / 1000000);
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
      m_periodBytes(granted.periodFrames * format.nBlockAlign),
      m_reconnectLimit(reconnectLimit),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      // Input the device's buffer could have held is not a loss; more behind the clock is.
      m_gaps(format.nSamplesPerSec, granted.bufferFrames),
      // A whole device buffer, so the thread catches up after any delay in one turn.
      m_periodsPerTurn(static_cast<int>(granted.bufferFrames / granted.periodFrames) + 1),
      // A running device overruns once its buffer is full; one that has
      // neither delivered nor overrun in twice that time is not running.
      m_stallLimit(std::min<std::chrono::steady_clock::duration>(
          kMaxStallLimit, std::max<std::chrono::steady_clock::duration>(
                              std::chrono::seconds(1),
                              std::chrono::microseconds(2 * granted.bufferFrames * 1000000 /
                                                        format.nSamplesPerSec)))),
      m_thread([this] { run(); }) {}

AlsaCapture::~AlsaCapture() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    wake();
    m_thread.join();
    if (m_pcm) snd_pcm_close(m_pcm);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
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

bool AlsaCapture::wedged() {
    std::lock_guard lock(m_mutex);
    return m_wedged;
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
    std::unique_lock lock(m_mutex);
    if (m_wedged) return MMSYSERR_ERROR;
    m_running = running;
    const uint64_t request = ++m_requested;
    lock.unlock();
    wake();
    lock.lock();
    if (!m_applied.wait_for(lock, kAnswerTimeout, [&] { return m_appliedRequest >= request; })) {
        m_wedged = true;
        m_running = false;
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

void AlsaCapture::run() {
    std::vector<char> scratch(m_periodBytes);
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
        }
        waitForWork(pcmRunning);
        if (!pcmRunning) continue;
        readAvailable(scratch);
        if (!m_lostReason.empty() || stalled())
            reconnect(std::exchange(m_lostReason, {}), pcmRunning);
    }
    if (pcmRunning) snd_pcm_drop(m_pcm);
}

int AlsaCapture::applyRunState(bool wantRun, bool& pcmRunning) {
    if (wantRun == pcmRunning) return 0;
    if (!wantRun) {
        // Stopped before the first delivery after an outage was read whole.
        if (m_outageLossDue) reportOutageLoss();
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
    pcmRunning = true;
    return 0;
}

void AlsaCapture::waitForWork(bool pcmRunning) {
    std::vector<pollfd> fds(1);
    fds[0] = {m_wakeFd, POLLIN, 0};
    // Input stays in the device until a buffer can take it.
    const int pcmCount = pcmRunning && hasQueued() ? snd_pcm_poll_descriptors_count(m_pcm) : 0;
    if (pcmCount > 0) {
        fds.resize(1 + static_cast<size_t>(pcmCount));
        snd_pcm_poll_descriptors(m_pcm, &fds[1], static_cast<unsigned>(pcmCount));
    }
    // While the device runs, never without a limit: one that stops delivering must be noticed.
    const int timeout = pcmRunning ? static_cast<int>(kPollLimit.count()) : -1;
    if (poll(fds.data(), fds.size(), timeout) <= 0) return;
    if (pcmCount > 0) {
        // Plugins (the sound server's among them) signal through their own
        // descriptors and rearm them only when asked what the events mean.
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(m_pcm, &fds[1], static_cast<unsigned>(pcmCount), &revents);
    }
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
    }
}

void AlsaCapture::readAvailable(std::vector<char>& scratch) {
    // Everything the device holds while buffers are queued, but at most a
    // device buffer per turn of the loop, so a source faster than real time
    // cannot keep the thread from seeing stop and close requests.
    for (int period = 0; period < m_periodsPerTurn; ++period) {
        // Never more than the queued buffers can take: the rest waits in the device.
        const size_t bytes = std::min(scratch.size(), queuedSpace());
        if (bytes == 0) {
            // Not waiting for the device: the time without a buffer is no stall.
            m_lastInput = std::chrono::steady_clock::now();
            return;
        }
        if (!readPeriod(scratch, bytes)) return;
    }
}

bool AlsaCapture::stalled() const {
    return std::chrono::steady_clock::now() - m_lastInput > m_stallLimit;
}

bool AlsaCapture::readPeriod(std::vector<char>& scratch, size_t bytes) {
    const snd_pcm_uframes_t frames = snd_pcm_bytes_to_frames(m_pcm, static_cast<ssize_t>(bytes));
    if (frames == 0) return false;
    const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, scratch.data(), frames);
    if (got == -EAGAIN || got == 0) return false;
    if (got == -EPIPE || got == -ESTRPIPE) {
        recoverOverrun(static_cast<int>(got));
        return false;
    }
    if (got < 0) {
        m_lostReason = snd_strerror(static_cast<int>(got));
        return false;
    }
    m_gaps.counted(static_cast<uint64_t>(got));
    m_readSinceRecovery = true;
    m_lastInput = std::chrono::steady_clock::now();
    deliver(scratch.data(), static_cast<size_t>(snd_pcm_frames_to_bytes(m_pcm, got)));
    if (m_outageStart) inputResumed();
    const snd_pcm_sframes_t backlog = snd_pcm_avail_update(m_pcm);
    if (backlog >= 0 &&
        backlog < snd_pcm_bytes_to_frames(m_pcm, static_cast<ssize_t>(m_periodBytes)))
        checkForGap();
    return static_cast<snd_pcm_uframes_t>(got) == frames;
}

// Only once the device's backlog is read: input still waiting in the device
// (or in its sound server) is late, not lost.
void AlsaCapture::checkForGap() {
    if (m_outageLossDue) return reportOutageLoss();
    const int64_t lostMs = m_gaps.gapMs(CaptureGapDetector::Clock::now());
    if (lostMs == 0) return;
    reportGap(lostMs);
}

// What the clock says is missing after an outage is its loss, whatever its length.
void AlsaCapture::reportOutageLoss() {
    m_outageLossDue = false;
    reportGap(m_gaps.lossMs(CaptureGapDetector::Clock::now()));
}

void AlsaCapture::reportGap(int64_t lostMs) {
    report("Capture gap on " + m_pcmName + ": about " + std::to_string(lostMs) +
           " ms of input lost");
}

// The first input after an outage. Its loss is told once the new stream's
// first delivery is read whole: what it still holds arrived, it is not lost.
void AlsaCapture::inputResumed() {
    m_outageStart.reset();
    m_outageLossDue = true;
    postInputState(WIM_INPUT_FLOWING);
}

void AlsaCapture::reconnect(const std::string& failure, bool& pcmRunning) {
    if (!m_outageStart) {
        // Told once per outage, however many times the device is opened again.
        m_outageStart = std::chrono::steady_clock::now();
        m_outageCause = failure;
        report(failure.empty() ? "Capture stalled on " + m_pcmName
                               : "Capture interrupted on " + m_pcmName + " (" + failure +
                                     "); opening it again");
        postInputState(WIM_INPUT_STOPPED);
    }
    // Input waiting in the old PCM is lost with it; a restarted server or
    // session manager links only a new stream.
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    pcmRunning = false;
    // A pause before each try: a server that just went away is not back at once.
    while (pauseWhileRunning(kReconnectPause)) {
        if (std::chrono::steady_clock::now() - *m_outageStart >= m_reconnectLimit) {
            std::lock_guard lock(m_mutex);
            failLocked(
                lostReport(m_outageCause.empty() ? "it stopped delivering input" : m_outageCause));
            return;
        }
        if (!reopen()) continue;
        if (snd_pcm_start(m_pcm) == 0) {
            m_lastInput = std::chrono::steady_clock::now();
            m_readSinceRecovery = false;
            m_instantOverruns = 0;
            pcmRunning = true;
            return;
        }
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    // Stopped or closed meanwhile: a new start opens the device again.
}

// Opens the device again as it was opened first.
bool AlsaCapture::reopen() {
    Granted granted;
    return openPcm(m_pcmName, m_format, m_pcm, granted) == MMSYSERR_NOERROR;
}

bool AlsaCapture::pauseWhileRunning(std::chrono::milliseconds timeout) {
    pollfd fd{m_wakeFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
    }
    std::lock_guard lock(m_mutex);
    return m_running && !m_closing;
}

void AlsaCapture::report(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(text);
    }
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
}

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
    const auto now = std::chrono::steady_clock::now();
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
    if (instant || m_outageStart || m_outageLossDue) return;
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
    if (!m_queue.empty() && m_filled > 0) returnFront(m_filled);
    NotifyWindow::post(m_window, MM_WIM_ERROR, m_handle, 0);
    NotifyWindow::post(m_reportWindow, MM_WIM_REPORT, m_handle, 0);
}

void AlsaCapture::deliver(const char* data, size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (!m_running) return;
    while (bytes > 0 && !m_queue.empty()) {
        WAVEHDR& header = *m_queue.front();
        const size_t count = std::min(bytes, size_t{header.dwBufferLength - m_filled});
        std::memcpy(header.lpData + m_filled, data, count);
        m_filled += static_cast<uint32_t>(count);
        data += count;
        bytes -= count;
        if (m_filled == header.dwBufferLength) returnFront(m_filled);
    }
}
