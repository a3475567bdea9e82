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

void FakeCaptureDevice::flowSine(bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_sine = on;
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
    if (m_lost) return MMSYSERR_BADDEVICEID;
    if (m_script.refuseFormat) return WAVERR_BADFORMAT;
    ++m_opens;
    m_open = true;
    m_blockAlign = format.nBlockAlign;
    granted = {512, m_script.bufferFrames};
    return MMSYSERR_NOERROR;
}

bool FakeCaptureDevice::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int FakeCaptureDevice::start() { return m_script.failStart ? -EIO : 0; }

void FakeCaptureDevice::drop() {}

void FakeCaptureDevice::close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

bool FakeCaptureDevice::readableLocked() const { return !m_input.empty() || m_sine || m_lost; }

CaptureDevice::Wake FakeCaptureDevice::wait(bool watchDevice, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto ready = [&] { return m_woken || (watchDevice && readableLocked()); };
    if (timeoutMs < 0) {
        m_changed.wait(lock, ready);
    } else {
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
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
    if (!m_sine) return -EAGAIN;
    auto* samples = reinterpret_cast<int16_t*>(data);
    const size_t channels = m_blockAlign / 2;
    for (size_t frame = 0; frame < frames; ++frame, ++m_sineFrame) {
        const double phase = 2 * M_PI * 997.37 * static_cast<double>(m_sineFrame) / 44100;
        const auto value = static_cast<int16_t>(std::lround(10000 * std::sin(phase)));
        for (size_t channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value;
    }
    return static_cast<long>(frames);
}

int FakeCaptureDevice::recover(int) { return 0; }

std::string FakeCaptureDevice::errorText(int error) const { return std::strerror(-error); }

void FakeCaptureDevice::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}
