/*
 * Passes wave input calls on to a WaveCapture that runs over a scripted device, journaling most of
 * them first, even those then refused. m_queue mirrors the buffers the capture holds, so
 * postBuffer knows which header must come back next. The capture's notifications arrive through
 * post, which forwards them to the window and records them under m_postMutex; the test's thread
 * waits on that record. One handle is open at a time, and the calls that take a handle check it
 * before touching m_capture.
 */
#include "fakes/FakeWaveInput.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/qt/NotifyWindow.h"

namespace {

// Far longer than the capture thread takes to hand a buffer back.
constexpr std::chrono::seconds kPostLimit{10};

}  // namespace

FakeWaveInput::~FakeWaveInput() {
    // When shutDown answers false the capture is released, and so leaked, because destroying it
    // could pull the object from under a thread that has not ended.
    if (m_capture && !m_capture->shutDown()) static_cast<void>(m_capture.release());
}

int32_t FakeWaveInput::getNumDevs() { return static_cast<int32_t>(deviceNames.size()); }

int32_t FakeWaveInput::getDevCaps(int32_t deviceId, WAVEINCAPS& caps) {
    if (deviceId < 0 || deviceId >= getNumDevs()) return MMSYSERR_BADDEVICEID;
    const std::string& name = deviceNames[static_cast<size_t>(deviceId)];
    std::memset(caps.szPname, 0, sizeof caps.szPname);
    // Stops one byte short of the array, so the zeros set above still end a name that had to be
    // cut.
    std::memcpy(caps.szPname, name.data(), std::min(name.size(), sizeof caps.szPname - 1));
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                            WindowHandle window) {
    note("open " + std::to_string(deviceId));
    handle = 0;
    if (m_handle != 0) return MMSYSERR_ALLOCATED;
    m_window = window;
    if (deviceId != WAVE_MAPPER && (deviceId < 0 || deviceId >= getNumDevs()))
        return MMSYSERR_BADDEVICEID;
    auto device = std::make_unique<FakeCaptureDevice>(
        FakeCaptureDevice::Script{refuseFormat, failStart, bufferFrames});
    // Taken before the move: the capture owns the device from then on, but the test still pushes
    // input through this pointer.
    FakeCaptureDevice* opened = device.get();
    if (const int32_t result = WaveCapture::open(std::move(device), "fake", format, m_nextHandle,
                                                 window, 0, *this, limits, m_capture)) {
        return result;
    }
    m_fakeDevice = opened;
    handle = m_handle = m_nextHandle++;
    m_device = deviceId;
    m_format = format;
    m_prepareCalls = 0;
    m_started = false;
    // Goes straight to NotifyWindow, not through post, so MM_WIM_OPEN is not among the posts that
    // waitForPost searches.
    NotifyWindow::post(m_window, MM_WIM_OPEN, m_handle, 0);
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::check(HWAVEIN handle) const {
    return handle != 0 && handle == m_handle ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

int32_t FakeWaveInput::prepareHeader(HWAVEIN handle, WAVEHDR& header) {
    note("prepare " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    // Counts from 0 at each open: with failPrepareAt 2, two calls pass and the third answers
    // MMSYSERR_NOMEM. The default -1 matches no call.
    if (m_prepareCalls++ == failPrepareAt) return MMSYSERR_NOMEM;
    return m_capture->prepareHeader(header);
}

int32_t FakeWaveInput::unprepareHeader(HWAVEIN handle, WAVEHDR& header) {
    note("unprepare " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    return m_capture->unprepareHeader(header);
}

int32_t FakeWaveInput::addBuffer(HWAVEIN handle, WAVEHDR& header) {
    note("add " + std::to_string(header.dwUser));
    if (const int32_t result = check(handle)) return result;
    const int32_t result = m_capture->addBuffer(header);
    // Only accepted buffers are mirrored; otherwise postBuffer would wait for a header the capture
    // does not hold.
    if (result == MMSYSERR_NOERROR) m_queue.push_back(&header);
    return result;
}

int32_t FakeWaveInput::start(HWAVEIN handle) {
    note("start");
    if (const int32_t result = check(handle)) return result;
    const int32_t result = m_capture->start();
    m_started = result == MMSYSERR_NOERROR;
    return result;
}

int32_t FakeWaveInput::stop(HWAVEIN handle) {
    note("stop");
    if (const int32_t result = check(handle)) return result;
    m_capture->stop();
    m_started = false;
    // The buffers behind the front one stay queued, so it takes a reset to empty m_queue.
    if (!m_queue.empty()) m_queue.pop_front();  // handed back holding what it had
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::reset(HWAVEIN handle) {
    note("reset");
    if (const int32_t result = check(handle)) return result;
    m_capture->reset();
    m_started = false;
    m_queue.clear();
    return MMSYSERR_NOERROR;
}

int32_t FakeWaveInput::close(HWAVEIN handle) {
    note("close");
    if (const int32_t result = check(handle)) return result;
    if (m_capture->hasQueued()) return WAVERR_STILLPLAYING;
    const bool ended = m_capture->shutDown();
    // Collected after shutDown, to include what it reports, and before the capture goes;
    // takeReports hands them out later.
    for (std::string& report : m_capture->takeReports()) m_closedReports.push_back(report);
    if (!ended) static_cast<void>(m_capture.release());
    m_capture.reset();
    m_fakeDevice = nullptr;
    // Posted before m_handle is cleared, since the message carries the handle.
    NotifyWindow::post(m_window, MM_WIM_CLOSE, m_handle, 0);
    m_handle = 0;
    return MMSYSERR_NOERROR;
}

std::vector<std::string> FakeWaveInput::takeReports() {
    std::vector<std::string> reports = std::exchange(m_closedReports, {});
    if (m_capture) {
        for (std::string& report : m_capture->takeReports()) reports.push_back(report);
    }
    return reports;
}

bool FakeWaveInput::post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Posted to the window before it is recorded: once waitForPost wakes, the message is already
    // there for sendPostedEvents to dispatch.
    const bool posted = NotifyWindow::post(window, message, wParam, lParam);
    {
        std::lock_guard lock(m_postMutex);
        m_posts.push_back({message, lParam});
    }
    m_posted.notify_all();
    return posted;
}

size_t FakeWaveInput::postCount() {
    std::lock_guard lock(m_postMutex);
    return m_posts.size();
}

bool FakeWaveInput::waitForPost(size_t from, const std::function<bool(const Post&)>& match) {
    std::unique_lock lock(m_postMutex);
    // Answers false if no match comes within kPostLimit. Posts before index from are ignored, as a
    // reused header has the same address in older ones.
    return m_posted.wait_for(lock, kPostLimit, [&] {
        return std::any_of(m_posts.begin() + static_cast<long>(from), m_posts.end(), match);
    });
}

bool FakeWaveInput::postBuffer(const std::vector<int16_t>& samples) {
    if (m_handle == 0 || !m_started || m_queue.empty()) return false;
    WAVEHDR& header = *m_queue.front();
    m_queue.pop_front();
    note("deliver " + std::to_string(header.dwUser));
    // Sized to the buffer: 3 samples for a 10-byte buffer give 6 bytes of data and 4 zeros.
    std::vector<char> bytes(header.dwBufferLength, 0);
    std::memcpy(bytes.data(), samples.data(),
                std::min(samples.size() * sizeof(int16_t), bytes.size()));
    // Read before the push; a notification arriving between the push and a later count would be
    // skipped and the wait would time out.
    const size_t from = postCount();
    m_fakeDevice->push(bytes);
    const auto address = reinterpret_cast<intptr_t>(&header);
    return waitForPost(from, [&](const Post& post) {
        return post.message == MM_WIM_DATA && post.lParam == address;
    });
}

bool FakeWaveInput::failAfter(const std::vector<char>& part) {
    note("fail");
    // Makes postBuffer and further failure calls answer false until the next successful start.
    m_started = false;
    const size_t from = postCount();
    // The part goes in ahead of the loss, so the capture can still return it in the front buffer.
    if (!part.empty()) m_fakeDevice->push(part);
    m_fakeDevice->lose();
    const bool failed =
        waitForPost(from, [](const Post& post) { return post.message == MM_WIM_ERROR; });
    QCoreApplication::sendPostedEvents();
    return failed;
}

bool FakeWaveInput::failCapture() {
    if (m_handle == 0 || !m_started) return false;
    return failAfter({});
}

bool FakeWaveInput::failCaptureAfter(const std::vector<int16_t>& part) {
    if (m_handle == 0 || !m_started || m_queue.empty()) return false;
    if (!part.empty()) m_queue.pop_front();  // handed back holding part
    const auto* bytes = reinterpret_cast<const char*>(part.data());
    return failAfter({bytes, bytes + part.size() * sizeof(int16_t)});
}

bool FakeWaveInput::deliverBuffer(const std::vector<int16_t>& samples) {
    if (!postBuffer(samples)) return false;
    QCoreApplication::sendPostedEvents();
    return true;
}
