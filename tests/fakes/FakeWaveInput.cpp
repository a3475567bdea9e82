/*
 * Simulates a wave input that has at most one handle open. addBuffer puts the caller's headers
 * into m_queue, and they leave it oldest first through postBuffer, failCaptureAfter or reset, each
 * of which ends in returnBuffer to update the flags and post MM_WIM_DATA. The queue holds
 * pointers, so a header must stay in place until its notification is handled. Notifications wait
 * until posted events are dispatched, which only deliverBuffer and the two fail methods do
 * themselves. A header must be prepared before it is added, and the queue must be emptied,
 * normally by reset, before close succeeds.
 */
#include "fakes/FakeWaveInput.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

int32_t FakeWaveInput::getNumDevs() { return static_cast<int32_t>(deviceNames.size()); }

int32_t FakeWaveInput::getDevCaps(int32_t deviceId, WAVEINCAPS& caps) {
    if (deviceId < 0 || deviceId >= getNumDevs()) return MMSYSERR_BADDEVICEID;
    const std::string& name = deviceNames[static_cast<size_t>(deviceId)];
    std::memset(caps.szPname, 0, sizeof caps.szPname);
    // Copies at most one byte less than the field holds, so a long name is cut and the zeros from
    // memset still end it.
    std::memcpy(caps.szPname, name.data(), std::min(name.size(), sizeof caps.szPname - 1));
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                            NotifyWindow::Handle window) {
    note("open " + std::to_string(deviceId));
    handle = 0;
    // Returns before m_window changes, so a second open cannot redirect the notifications of the
    // one in progress.
    if (m_handle != 0) return MMSYSERR_ALLOCATED;
    m_window = window;
    if (deviceId != WAVE_MAPPER && (deviceId < 0 || deviceId >= getNumDevs()))
        return MMSYSERR_BADDEVICEID;
    if (refuseFormat) return WAVERR_BADFORMAT;
    handle = m_handle = m_nextHandle++;
    m_device = deviceId;
    m_format = format;
    m_prepareCalls = 0;
    m_started = false;
    NotifyWindow::post(m_window, MM_WIM_OPEN, m_handle, 0);
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::check(HWAVEIN handle) const {
    // With nothing open m_handle is 0 as well, so without the first test a handle of 0 would pass.
    return handle != 0 && handle == m_handle ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

int32_t FakeWaveInput::prepareHeader(HWAVEIN handle, WAVEHDR& header) {
    note("prepare " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    // The counter also moves on the failing call: with failPrepareAt 1 the second call fails and a
    // retry succeeds. The default -1 never matches.
    if (m_prepareCalls++ == failPrepareAt) return MMSYSERR_NOMEM;
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::unprepareHeader(HWAVEIN handle, WAVEHDR& header) {
    note("unprepare " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::addBuffer(HWAVEIN handle, WAVEHDR& header) {
    note("add " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    if (!(header.dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // WHDR_PREPARED stays set, so a returned buffer can be queued again without preparing it anew.
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header.dwBytesRecorded = 0;
    m_queue.push_back(&header);
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::start(HWAVEIN handle) {
    note("start");
    if (const int32_t result = check(handle)) return result;
    if (failStart) return MMSYSERR_ERROR;
    m_started = true;
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::stop(HWAVEIN handle) {
    note("stop");
    if (const int32_t result = check(handle)) return result;
    // Queued buffers stay queued; only reset hands them back.
    m_started = false;
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::reset(HWAVEIN handle) {
    note("reset");
    if (const int32_t result = check(handle)) return result;
    m_started = false;
    // Buffers returned here keep the dwBytesRecorded of 0 that addBuffer gave them, which tells
    // them apart from filled ones.
    while (!m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        m_queue.pop_front();
        returnBuffer(*header);
    }
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::close(HWAVEIN handle) {
    note("close");
    if (const int32_t result = check(handle)) return result;
    if (!m_queue.empty()) return WAVERR_STILLPLAYING;
    // Posted before m_handle is cleared, so the message still carries the handle being closed.
    NotifyWindow::post(m_window, MM_WIM_CLOSE, m_handle, 0);
    m_handle = 0;
    return MMSYSERR_NOERROR;
}

void FakeWaveInput::returnBuffer(WAVEHDR& header) {
    header.dwFlags = (header.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    NotifyWindow::post(m_window, MM_WIM_DATA, m_handle, reinterpret_cast<intptr_t>(&header));
}

bool FakeWaveInput::postBuffer(const std::vector<int16_t>& samples) {
    if (m_handle == 0 || !m_started || m_queue.empty()) return false;
    WAVEHDR& header = *m_queue.front();
    m_queue.pop_front();
    note("deliver " + std::to_string(header.dwUser));
    // Three samples for an 8-byte buffer copy 6 bytes and leave 2 zero, yet dwBytesRecorded
    // becomes 8.
    const size_t bytes = std::min(samples.size() * sizeof(int16_t), size_t{header.dwBufferLength});
    std::memset(header.lpData, 0, header.dwBufferLength);
    if (bytes > 0) std::memcpy(header.lpData, samples.data(), bytes);
    header.dwBytesRecorded = header.dwBufferLength;
    returnBuffer(header);
    return true;
}

bool FakeWaveInput::failCapture() {
    if (m_handle == 0 || !m_started) return false;
    note("fail");
    // The queue is left alone, so the caller still has to reset before close succeeds.
    m_started = false;
    NotifyWindow::post(m_window, MM_WIM_ERROR, m_handle, 0);
    QCoreApplication::sendPostedEvents();
    return true;
}

bool FakeWaveInput::failCaptureAfter(const std::vector<int16_t>& part) {
    if (m_handle == 0 || !m_started || m_queue.empty()) return false;
    WAVEHDR& header = *m_queue.front();
    m_queue.pop_front();
    const size_t bytes = std::min(part.size() * sizeof(int16_t), size_t{header.dwBufferLength});
    std::memcpy(header.lpData, part.data(), bytes);
    header.dwBytesRecorded = static_cast<uint32_t>(bytes);
    // Only posted here; the dispatch in failCapture then delivers this data ahead of the error.
    // m_started is still true, so failCapture goes through.
    returnBuffer(header);
    return failCapture();
}

bool FakeWaveInput::deliverBuffer(const std::vector<int16_t>& samples) {
    if (!postBuffer(samples)) return false;
    QCoreApplication::sendPostedEvents();
    return true;
}
