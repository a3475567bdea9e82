#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/WaveInput.h"

// A scriptable wave input for tests. Script it through the public fields
// before the call they affect; read back what happened from calls (or from
// *journal, which tests may share with FakeMixer).
//
// Driving a recording: after open and start, every deliverBuffer(samples)
// fills the oldest queued buffer with samples (cut or zero-padded to the
// buffer's length, dwBytesRecorded = dwBufferLength), posts MM_WIM_DATA to
// the window and dispatches posted events, so the notification has been
// handled when it returns. postBuffer does the same without dispatching.
// Calls are journaled as "open -1", "prepare 0", "start", "add 0",
// "deliver 0", "fail", "stop", "reset", "unprepare 0", "close" (the numbers are the
// device id and the headers' dwUser).
class FakeWaveInput : public WaveInput {
  public:
    int32_t getNumDevs() override;
    int32_t getDevCaps(int32_t deviceId, WAVEINCAPS& caps) override;
    int32_t open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                 NotifyWindow::Handle window) override;
    int32_t prepareHeader(HWAVEIN handle, WAVEHDR& header) override;
    int32_t unprepareHeader(HWAVEIN handle, WAVEHDR& header) override;
    int32_t addBuffer(HWAVEIN handle, WAVEHDR& header) override;
    int32_t start(HWAVEIN handle) override;
    int32_t stop(HWAVEIN handle) override;
    int32_t reset(HWAVEIN handle) override;
    int32_t close(HWAVEIN handle) override;

    // False when no device is open and started or no buffer is queued.
    bool postBuffer(const std::vector<int16_t>& samples);
    bool deliverBuffer(const std::vector<int16_t>& samples);
    // The device goes away: MM_WIM_ERROR is posted and dispatched, and no
    // buffer is filled any more. False when no device is open and started.
    bool failCapture();
    // The device goes away part-way through the front buffer: that buffer is
    // returned holding part (as the real capture hands over what it read),
    // then the device fails as above.
    bool failCaptureAfter(const std::vector<int16_t>& part);

    bool isOpen() const { return m_handle != 0; }
    size_t queuedCount() const { return m_queue.size(); }
    // The window given to the last open call, also a refused one.
    NotifyWindow::Handle window() const { return m_window; }
    int32_t openedDevice() const { return m_device; }
    const WAVEFORMATEX& openedFormat() const { return m_format; }

    // Script.
    std::vector<std::string> deviceNames{"Fake input"};
    bool refuseFormat = false;  // open answers WAVERR_BADFORMAT
    int failPrepareAt = -1;     // the prepareHeader call with this index (from 0 after open) fails
    bool failStart = false;

    std::vector<std::string> calls;
    std::vector<std::string>* journal = &calls;

  private:
    int32_t check(HWAVEIN handle) const;
    void returnBuffer(WAVEHDR& header);
    void note(const std::string& call) { journal->push_back(call); }

    HWAVEIN m_handle = 0;
    HWAVEIN m_nextHandle = 1;
    NotifyWindow::Handle m_window = 0;
    int32_t m_device = 0;
    WAVEFORMATEX m_format{};
    int m_prepareCalls = 0;
    bool m_started = false;
    std::deque<WAVEHDR*> m_queue;
};
