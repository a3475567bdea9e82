/*
 * Simulates a sound card with two sources: bytes queued by the test and a sine that falls due in
 * real time. The test thread changes the state under the mutex and signals m_changed; the capture
 * thread sleeps in wait and then fetches frames with read. Queued bytes come first, then a lost
 * device reports its error, and only then does the sine deliver.
 */
#include "fakes/FakeCaptureDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/MmResult.h"
#include "platform/WaveInput.h"

void FakeCaptureDevice::push(const std::vector<char>& bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    }
    m_changed.notify_all();
}

// Restarts the clock and the frame count, so time that passed before the call is not owed as
// samples. m_sineFrame is kept, so the wave goes on at its old phase.
void FakeCaptureDevice::flowSine(bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_sine = on;
        m_streamStart = Clock::now();
        m_streamFrames = 0;
    }
    m_changed.notify_all();
}

void FakeCaptureDevice::lose() {
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
    }
    m_changed.notify_all();
}

// Needs no notification, since a device that comes back gives a waiting reader nothing to read.
void FakeCaptureDevice::comeBack() {
    std::lock_guard lock(m_mutex);
    m_lost = false;
}

int FakeCaptureDevice::opens() const {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int32_t FakeCaptureDevice::open(const WAVEFORMATEX& format, Granted& granted) {
    std::lock_guard lock(m_mutex);
    // Loss is checked before the format, and only successful opens are counted.
    if (m_lost) return MMSYSERR_BADDEVICEID;
    if (m_script.refuseFormat) return WAVERR_BADFORMAT;
    ++m_opens;
    m_open = true;
    m_blockAlign = format.nBlockAlign;
    m_rate = format.nSamplesPerSec;
    granted = {512, m_script.bufferFrames};
    return MMSYSERR_NOERROR;
}

bool FakeCaptureDevice::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int FakeCaptureDevice::start() {
    if (m_script.failStart) return -EIO;
    std::lock_guard lock(m_mutex);
    // Sine frames are owed from the start of the stream, not from the open.
    m_streamStart = Clock::now();
    m_streamFrames = 0;
    return 0;
}

void FakeCaptureDevice::drop() {}

void FakeCaptureDevice::close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

uint64_t FakeCaptureDevice::sineDueLocked(Clock::time_point now) const {
    // The caller holds m_mutex. Half a second at 44100 Hz makes 22050 frames due; with 22000 read,
    // 50 remain. The comparison below keeps the unsigned difference from wrapping.
    if (!m_sine) return 0;
    const auto due =
        static_cast<uint64_t>(std::chrono::duration<double>(now - m_streamStart).count() * m_rate);
    return due > m_streamFrames ? due - m_streamFrames : 0;
}

// A period of the sine is there to read.
bool FakeCaptureDevice::readableLocked() const {
    // Loss counts as readable so that the reader wakes up and gets the error from read.
    return !m_input.empty() || m_lost || sineDueLocked(Clock::now()) >= 512;
}

// A negative timeout waits without a limit. A wake sent before the call still counts, because the
// flag stays set until a wait takes it.
CaptureDevice::Wake FakeCaptureDevice::wait(bool watchDevice, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto ready = [&] { return m_woken || (watchDevice && readableLocked()); };
    auto until = timeoutMs < 0 ? Clock::time_point::max()
                               : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready() && Clock::now() < until) {
        // The next period of the sine is due then.
        const auto next =
            m_sine && watchDevice
                ? m_streamStart +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(m_streamFrames + 512) / m_rate))
                : until;
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, std::min(next, until));
        }
    }
    // A timeout also returns Readable; read then answers -EAGAIN if nothing is due. A pending wake
    // takes precedence over input.
    return std::exchange(m_woken, false) ? Wake::Woken : Wake::Readable;
}

long FakeCaptureDevice::read(char* data, size_t frames) {
    std::lock_guard lock(m_mutex);
    if (!m_input.empty()) {
        const size_t bytes = std::min(frames * m_blockAlign, m_input.size());
        std::copy_n(m_input.begin(), bytes, data);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(bytes));
        return static_cast<long>(bytes / m_blockAlign);
    }
    if (m_lost) return -ENODEV;
    frames = std::min<size_t>(frames, sineDueLocked(Clock::now()));
    if (frames == 0) return -EAGAIN;
    m_streamFrames += frames;
    auto* samples = reinterpret_cast<int16_t*>(data);
    // The sine is written as 16-bit samples, two bytes each, so a block alignment of 4 means two
    // channels.
    const size_t channels = m_blockAlign / 2;
    for (size_t frame = 0; frame < frames; ++frame, ++m_sineFrame) {
        const double phase = 2 * M_PI * SineFrequency * static_cast<double>(m_sineFrame) / m_rate;
        const auto value = static_cast<int16_t>(std::lround(10000 * std::sin(phase)));
        for (size_t channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value;
    }
    return static_cast<long>(frames);
}

int FakeCaptureDevice::recover(int) { return 0; }

// Error codes are negative here, as in -ENODEV, while strerror expects the positive number.
std::string FakeCaptureDevice::errorText(int error) const { return std::strerror(-error); }

void FakeCaptureDevice::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}
