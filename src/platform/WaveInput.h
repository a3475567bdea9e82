#pragma once

#include <cstdint>

#include "platform/MmResult.h"
#include "platform/WaveFormat.h"
#include "platform/WindowHandle.h"

// Wave input in the shape of the classic wave-in service: open a device for a
// PCM format with a notification window, prepare headers, start, queue
// buffers; each filled buffer comes back as MM_WIM_DATA posted to the window
// (lParam = address of its WAVEHDR). Every call runs on the UI thread.

// Handle of an open capture device; 0 is none.
using HWAVEIN = uint32_t;

// Device id that lets the service pick the input (the default device).
constexpr int32_t WAVE_MAPPER = -1;

// Result codes besides those of MmResult.h.
constexpr int32_t WAVERR_BADFORMAT = 32;
constexpr int32_t WAVERR_STILLPLAYING = 33;
constexpr int32_t WAVERR_UNPREPARED = 34;

// Notifications posted to the window given to open.
constexpr uint32_t MM_WIM_OPEN = 0x3BE;
constexpr uint32_t MM_WIM_CLOSE = 0x3BF;
constexpr uint32_t MM_WIM_DATA = 0x3C0;
// Posted once when capture failed for good (the device went away); buffers
// still queued stay queued until reset. Not one of the classic notifications.
constexpr uint32_t MM_WIM_ERROR = 0x3C1;
// Posted when the input stops arriving and the device is being opened again
// (lParam WIM_INPUT_STOPPED), and when it flows again (WIM_INPUT_FLOWING).
// Not one of the classic notifications.
constexpr uint32_t MM_WIM_INPUT = 0x3C2;
constexpr intptr_t WIM_INPUT_FLOWING = 0;
constexpr intptr_t WIM_INPUT_STOPPED = 1;

// WAVEHDR.dwFlags
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

constexpr int MAXPNAMELEN = 32;

// One capture buffer as the device sees it. The caller owns lpData
// (dwBufferLength bytes) and the header; both must stay put from
// prepareHeader to unprepareHeader. The device writes lpData,
// dwBytesRecorded and dwFlags only while the header is queued.
struct WAVEHDR {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    uintptr_t reserved = 0;
};

struct WAVEINCAPS {
    char szPname[MAXPNAMELEN] = {};  // NUL-terminated device name
};

class WaveInput {
  public:
    virtual ~WaveInput() = default;

    virtual int32_t getNumDevs() = 0;
    // deviceId 0 .. getNumDevs()-1; MMSYSERR_BADDEVICEID otherwise.
    virtual int32_t getDevCaps(int32_t deviceId, WAVEINCAPS& caps) = 0;
    // Opens deviceId (or WAVE_MAPPER) for format. Notifications go to window;
    // the window must outlive the open device. handle is 0 on failure;
    // WAVERR_BADFORMAT when the device refuses the format.
    virtual int32_t open(HWAVEIN& handle, int32_t deviceId, const WAVEFORMATEX& format,
                         WindowHandle window) = 0;
    virtual int32_t prepareHeader(HWAVEIN handle, WAVEHDR& header) = 0;
    // WAVERR_STILLPLAYING while the header is queued.
    virtual int32_t unprepareHeader(HWAVEIN handle, WAVEHDR& header) = 0;
    // Queues a prepared header at the end; buffers are filled in queue order.
    virtual int32_t addBuffer(HWAVEIN handle, WAVEHDR& header) = 0;
    virtual int32_t start(HWAVEIN handle) = 0;
    // Stops filling; the partly filled current buffer is returned (MM_WIM_DATA),
    // the empty ones stay queued.
    virtual int32_t stop(HWAVEIN handle) = 0;
    // Stops and returns every queued buffer (MM_WIM_DATA each).
    virtual int32_t reset(HWAVEIN handle) = 0;
    // WAVERR_STILLPLAYING while buffers are queued.
    virtual int32_t close(HWAVEIN handle) = 0;
};
