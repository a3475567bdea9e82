#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/WaveCapture.h"
#include "platform/WaveInput.h"
#include "platform/qt/NotifyWindow.h"

class AlsaDeviceList;
class EventLog;

// Wave input over ALSA PCM capture. Devices are numbered as AlsaDeviceList
// lists them (0: the default input), which getNumDevs fills afresh;
// WAVE_MAPPER opens the default input.
// Each open device has a capture thread (WaveCapture over an WaveCaptureDevice). Overruns, gaps,
// stalls and capture failures are written to the event log on the UI thread as soon as its event
// loop runs (or at the next call for the device). A device whose input stops is opened again for up
// to reconnectLimit before it counts as lost. A device whose thread stopped answering
// (WaveCapture::shutDown) is never destroyed. ALSA's own messages go to the event log instead of
// standard error: a capture thread's as its reports, the UI thread's each
// text once.
class AlsaWaveInput : public WaveInput, private NotifyWindow::Procedure {
  public:
    AlsaWaveInput(EventLog& eventLog, AlsaDeviceList& devices,
                  std::chrono::milliseconds reconnectLimit = std::chrono::seconds(30));
    // Closes every device still open.
    ~AlsaWaveInput() override;

    int32_t getNumDevs() override;
    int32_t getDevCaps(int32_t deviceId, WAVEINCAPS& caps) override;
    int32_t open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                 WindowHandle window) override;
    int32_t prepareHeader(HWAVEIN handle, WAVEHDR& header) override;
    int32_t unprepareHeader(HWAVEIN handle, WAVEHDR& header) override;
    int32_t addBuffer(HWAVEIN handle, WAVEHDR& header) override;
    int32_t start(HWAVEIN handle) override;
    int32_t stop(HWAVEIN handle) override;
    int32_t reset(HWAVEIN handle) override;
    int32_t close(HWAVEIN handle) override;

  private:
    intptr_t windowProc(NotifyWindow::Handle window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) override;
    // The open device behind handle, after writing its pending reports; nullptr if none.
    WaveCapture* capture(HWAVEIN handle);
    static void shutDown(std::unique_ptr<WaveCapture>& device);

    EventLog& m_eventLog;
    AlsaDeviceList& m_devices;
    const std::chrono::milliseconds m_reconnectLimit;
    // Receives the capture threads' word that they have reports.
    NotifyWindow::Handle m_reportWindow;
    std::map<HWAVEIN, std::unique_ptr<WaveCapture>> m_open;
    std::set<std::string> m_libraryMessagesTold;
    HWAVEIN m_nextHandle = 1;
};
