#include "platform/alsa/AlsaWaveInput.h"

#include <algorithm>
#include <cstring>

#include "platform/EventLog.h"
#include "platform/alsa/AlsaCaptureDevice.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/qt/QtWindowPoster.h"

namespace {

// For the life of the process: an abandoned capture may post long after its input is gone.
WindowPoster& poster() {
    static QtWindowPoster poster;
    return poster;
}

}  // namespace

AlsaWaveInput::AlsaWaveInput(EventLog& eventLog, AlsaDeviceList& devices,
                             std::chrono::milliseconds reconnectLimit)
    : m_eventLog(eventLog),
      m_devices(devices),
      m_reconnectLimit(reconnectLimit),
      m_reportWindow(NotifyWindow::create("WAVE_IN_REPORTS")) {
    NotifyWindow::find(m_reportWindow)->setProcedure(this);
    // Each text once: a device list filled again, or a start retried, repeats them.
    AlsaCaptureDevice::routeLibraryMessages([this](const std::string& text) {
        if (m_libraryMessagesTold.insert(text).second) m_eventLog.writeError(text);
    });
}

AlsaWaveInput::~AlsaWaveInput() {
    for (auto& [handle, device] : m_open) shutDown(device);
    AlsaCaptureDevice::routeLibraryMessages({});
    NotifyWindow::destroy(m_reportWindow);
}

intptr_t AlsaWaveInput::windowProc(NotifyWindow::Handle, uint32_t message, uintptr_t wParam,
                                   intptr_t) {
    // Called only for its side effect of writing the reports. A message that arrives after close
    // finds no entry and does nothing.
    if (message == MM_WIM_REPORT) capture(static_cast<HWAVEIN>(wParam));
    return 0;
}

// A capture whose thread does not end is held by the sound library; as that
// thread may still use it, it is left allocated.
void AlsaWaveInput::shutDown(std::unique_ptr<WaveCapture>& device) {
    if (!device->shutDown()) static_cast<void>(device.release());
}

int32_t AlsaWaveInput::getNumDevs() {
    m_devices.fill();
    return static_cast<int32_t>(m_devices.devices().size());
}

int32_t AlsaWaveInput::getDevCaps(int32_t deviceId, WAVEINCAPS& caps) {
    AlsaDeviceList::Device device;
    // Negative ids stop here, while open hands them on to find: WAVE_MAPPER (-1) can be opened but
    // has no capabilities to read.
    if (deviceId < 0 || !m_devices.find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    std::memset(caps.szPname, 0, sizeof caps.szPname);
    // Copies at most one byte less than the field holds, so the zeros set above always end the
    // name.
    std::memcpy(caps.szPname, device.name.data(),
                std::min(device.name.size(), sizeof caps.szPname - 1));
    return MMSYSERR_NOERROR;
}

int32_t AlsaWaveInput::open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                            WindowHandle window) {
    handle = 0;
    AlsaDeviceList::Device device;
    if (!m_devices.find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    std::unique_ptr<WaveCapture> capture;
    const HWAVEIN opened = m_nextHandle;
    if (const int32_t result = WaveCapture::open(std::make_unique<AlsaCaptureDevice>(device.pcm),
                                                 device.pcm, format, opened, window, m_reportWindow,
                                                 poster(), {m_reconnectLimit}, capture)) {
        return result;
    }
    ++m_nextHandle;
    m_open[opened] = std::move(capture);
    handle = opened;
    NotifyWindow::post(window, MM_WIM_OPEN, handle, 0);
    return MMSYSERR_NOERROR;
}

WaveCapture* AlsaWaveInput::capture(HWAVEIN handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return nullptr;
    for (const std::string& report : found->second->takeReports()) m_eventLog.writeError(report);
    return found->second.get();
}

int32_t AlsaWaveInput::prepareHeader(HWAVEIN handle, WAVEHDR& header) {
    WaveCapture* device = capture(handle);
    return device ? device->prepareHeader(header) : MMSYSERR_INVALHANDLE;
}

int32_t AlsaWaveInput::unprepareHeader(HWAVEIN handle, WAVEHDR& header) {
    WaveCapture* device = capture(handle);
    return device ? device->unprepareHeader(header) : MMSYSERR_INVALHANDLE;
}

int32_t AlsaWaveInput::addBuffer(HWAVEIN handle, WAVEHDR& header) {
    WaveCapture* device = capture(handle);
    return device ? device->addBuffer(header) : MMSYSERR_INVALHANDLE;
}

int32_t AlsaWaveInput::start(HWAVEIN handle) {
    WaveCapture* device = capture(handle);
    return device ? device->start() : MMSYSERR_INVALHANDLE;
}

int32_t AlsaWaveInput::stop(HWAVEIN handle) {
    WaveCapture* device = capture(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    device->stop();
    return MMSYSERR_NOERROR;
}

int32_t AlsaWaveInput::reset(HWAVEIN handle) {
    WaveCapture* device = capture(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    device->reset();
    return MMSYSERR_NOERROR;
}

int32_t AlsaWaveInput::close(HWAVEIN handle) {
    WaveCapture* device = capture(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (device->hasQueued()) return WAVERR_STILLPLAYING;
    const NotifyWindow::Handle window = device->window();
    shutDown(m_open[handle]);
    for (const std::string& report : device->takeReports()) m_eventLog.writeError(report);
    m_open.erase(handle);
    NotifyWindow::post(window, MM_WIM_CLOSE, handle, 0);
    return MMSYSERR_NOERROR;
}
