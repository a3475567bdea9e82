#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeCaptureDevice.h"
#include "platform/WaveCapture.h"
#include "platform/WaveInput.h"
#include "platform/WindowPoster.h"

// A wave input for tests: the real capture rules (WaveCapture) over a
// scriptable FakeCaptureDevice. Script it through the public fields before
// the call they affect; read back what happened from calls (or from
// *journal, which tests may share with FakeMixer).
//
// Driving a recording: after open and start, every deliverBuffer(samples)
// gives the device input for the oldest queued buffer (samples cut or
// zero-padded to the buffer's length), waits until the capture has handed
// that buffer back (MM_WIM_DATA posted) and dispatches posted events, so the
// notification has been handled when it returns. postBuffer does the same
// without dispatching. Calls are journaled as "open -1", "prepare 0",
// "start", "add 0", "deliver 0", "fail", "stop", "reset", "unprepare 0",
// "close" (the numbers are the device id and the headers' dwUser).
//
// By default the capture never counts the device as stalled (a test takes
// its time between buffers) and loses it at once when it fails; limits and
// bufferFrames give the capture the figures of a real device instead.
class FakeWaveInput : public WaveInput, private WindowPoster {
  public:
    ~FakeWaveInput() override;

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

    // False when no device is open and started or no buffer is queued.
    bool postBuffer(const std::vector<int16_t>& samples);
    bool deliverBuffer(const std::vector<int16_t>& samples);
    // The device goes away: MM_WIM_ERROR is posted and dispatched, and no
    // buffer is filled any more. False when no device is open and started.
    bool failCapture();
    // The device goes away part-way through the front buffer: that buffer is
    // returned holding part, then the device fails as above.
    bool failCaptureAfter(const std::vector<int16_t>& part);

    bool isOpen() const { return m_handle != 0; }
    size_t queuedCount() const { return m_queue.size(); }
    // The window given to the last open call, also a refused one.
    WindowHandle window() const { return m_window; }
    int32_t openedDevice() const { return m_device; }
    const WAVEFORMATEX& openedFormat() const { return m_format; }
    // The open device; nullptr when none is open.
    FakeCaptureDevice* device() const { return m_fakeDevice; }
    // The capture's reports (the event log's lines) since the last call.
    std::vector<std::string> takeReports();

    // Script.
    std::vector<std::string> deviceNames{"Fake input"};
    bool refuseFormat = false;  // open answers WAVERR_BADFORMAT
    int failPrepareAt = -1;     // the prepareHeader call with this index (from 0 after open) fails
    bool failStart = false;
    WaveCapture::Limits limits{std::chrono::milliseconds(0), std::chrono::hours(1),
                               std::chrono::hours(1)};
    size_t bufferFrames = 44100;

    std::vector<std::string> calls;
    std::vector<std::string>* journal = &calls;

  private:
    struct Post {
        uint32_t message;
        intptr_t lParam;
    };

    bool post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    size_t postCount();
    // Waits until a notification posted after the first `from` satisfies match.
    bool waitForPost(size_t from, const std::function<bool(const Post&)>& match);
    int32_t check(HWAVEIN handle) const;
    void note(const std::string& call) { journal->push_back(call); }
    bool failAfter(const std::vector<char>& part);

    std::mutex m_postMutex;
    std::condition_variable m_posted;
    std::vector<Post> m_posts;

    HWAVEIN m_handle = 0;
    HWAVEIN m_nextHandle = 1;
    WindowHandle m_window = 0;
    int32_t m_device = 0;
    WAVEFORMATEX m_format{};
    int m_prepareCalls = 0;
    bool m_started = false;
    std::deque<WAVEHDR*> m_queue;  // as the capture holds it
    std::unique_ptr<WaveCapture> m_capture;
    FakeCaptureDevice* m_fakeDevice = nullptr;  // owned by m_capture
    std::vector<std::string> m_closedReports;   // of a capture closed since takeReports
};
