#include "platform/alsa/AlsaCaptureDevice.h"

#include <alsa/asoundlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/MmResult.h"
#include "platform/WaveInput.h"

namespace {

// Periods that divide the recorder's capture buffer (10240 bytes) fill each
// buffer in the same number of periods, so buffers are handed over evenly
// (evenPeriod); the capture thread sleeps until a buffer can be full, so it
// wakes about once a buffer however short the periods. Longer ones split the
// buffers unevenly on PipeWire, whose plugin runs the graph in a power-of-two
// quantum of at most the period (one 2560-frame period a buffer gave
// 2048-frame quanta), and given 882-frame periods it went seconds without
// delivering on a loaded machine. A long device buffer holds the input while
// no capture buffer is queued (sound servers deliver in bursts of several
// hundred milliseconds).
constexpr unsigned PeriodMicroseconds = 23220;
constexpr snd_pcm_uframes_t MaxPeriodFrames = 1024;
constexpr uint32_t UsualCaptureBufferBytes = 10240;
constexpr unsigned BufferMicroseconds = 2000000;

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

// Where the messages of the sound library raised on this thread go, once a capture attached it.
thread_local std::function<void(const std::string&)>* t_messages = nullptr;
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
    if (t_messages) {
        (*t_messages)(message);
    } else if (g_otherThreads) {
        (*g_otherThreads)(message);
    }
}

}  // namespace

AlsaCaptureDevice::AlsaCaptureDevice(std::string pcmName)
    : m_pcmName(std::move(pcmName)), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    setUpPoll();
}

AlsaCaptureDevice::~AlsaCaptureDevice() {
    if (m_pcm) snd_pcm_close(m_pcm);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void AlsaCaptureDevice::routeLibraryMessages(std::function<void(const std::string&)> otherThreads) {
    static std::function<void(const std::string&)> sink;
    sink = std::move(otherThreads);
    g_otherThreads = sink ? &sink : nullptr;
    snd_lib_error_set_handler(sink ? routeLibraryMessage : nullptr);
}

void AlsaCaptureDevice::attachThread(std::function<void(const std::string&)> messages) {
    m_messages = std::move(messages);
    t_messages = &m_messages;
}

int32_t AlsaCaptureDevice::open(const WAVEFORMATEX& format, Granted& granted) {
    m_pcm = nullptr;
    int32_t result = MMSYSERR_NOERROR;
    if (const int error =
            snd_pcm_open(&m_pcm, m_pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        error < 0) {
        m_pcm = nullptr;
        result = openResult(error);
    } else {
        snd_pcm_uframes_t bufferFrames = 0;
        const snd_pcm_uframes_t periodFrames = configure(m_pcm, format, bufferFrames);
        if (periodFrames == 0) {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
            result = WAVERR_BADFORMAT;
        } else {
            granted = {periodFrames, bufferFrames};
        }
    }
    setUpPoll();
    return result;
}

int AlsaCaptureDevice::start() {
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) {
        if (const int error = snd_pcm_prepare(m_pcm); error < 0) return error;
    }
    return snd_pcm_start(m_pcm);
}

void AlsaCaptureDevice::drop() { snd_pcm_drop(m_pcm); }

void AlsaCaptureDevice::close() {
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    setUpPoll();
}

void AlsaCaptureDevice::setUpPoll() {
    m_fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
    const int count = m_pcm ? snd_pcm_poll_descriptors_count(m_pcm) : 0;
    if (count <= 0) return;
    m_fds.resize(1 + static_cast<size_t>(count));
    const int filled = snd_pcm_poll_descriptors(m_pcm, &m_fds[1], static_cast<unsigned>(count));
    m_fds.resize(1 + static_cast<size_t>(std::max(filled, 0)));
}

void AlsaCaptureDevice::drainWake() {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &value, sizeof value);
}

CaptureDevice::Wake AlsaCaptureDevice::wait(bool watchDevice, int timeoutMs) {
    const size_t count = watchDevice ? m_fds.size() : 1;
    for (pollfd& fd : m_fds) fd.revents = 0;
    if (poll(m_fds.data(), count, timeoutMs) <= 0) return Wake::Readable;
    if (m_fds[0].revents & POLLIN) {
        drainWake();
        return Wake::Woken;
    }
    if (count == 1) return Wake::Readable;
    // Plugins (the sound server's among them) signal through their own
    // descriptors and rearm them only when asked what the events mean.
    unsigned short revents = 0;
    const int asked = snd_pcm_poll_descriptors_revents(m_pcm, &m_fds[1],
                                                       static_cast<unsigned>(count - 1), &revents);
    // An error is the read's to tell.
    if (asked < 0 || revents != 0) return Wake::Readable;
    return Wake::Nothing;
}

long AlsaCaptureDevice::read(char* data, size_t frames) {
    return snd_pcm_readi(m_pcm, data, frames);
}

int AlsaCaptureDevice::recover(int error) {
    const int recovered = snd_pcm_recover(m_pcm, error, 1);
    return recovered < 0 ? recovered : snd_pcm_start(m_pcm);
}

std::string AlsaCaptureDevice::errorText(int error) const { return snd_strerror(error); }

void AlsaCaptureDevice::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}
