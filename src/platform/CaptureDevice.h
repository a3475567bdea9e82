#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/WaveFormat.h"

// One capture device of a sound library as WaveCapture drives it: every call
// but wake comes from the capture thread, and any of them may wait for ever
// inside the library (a sound server that hangs holds its client in the
// call). Errors are negative errno values.
class CaptureDevice {
  public:
    // What the device granted when it was opened.
    struct Granted {
        size_t periodFrames = 0;
        size_t bufferFrames = 0;  // what the device holds while nobody reads
    };

    enum class Wake {
        Readable,  // there may be input, or the limit passed: read
        Woken,     // wake() was called
        Nothing,   // the device signalled with nothing to read
    };

    virtual ~CaptureDevice() = default;

    // Once, on the capture thread before any other call: the sound library's
    // messages raised on this thread go to messages.
    virtual void attachThread(std::function<void(const std::string&)> messages) = 0;
    // Opens the device for a 16-bit PCM format; the result code of WaveInput::open.
    virtual int32_t open(const WAVEFORMATEX& format, Granted& granted) = 0;
    virtual bool isOpen() const = 0;
    // Starts capture, preparing the device first if need be.
    virtual int start() = 0;
    // Stops capture; what the device holds is lost.
    virtual void drop() = 0;
    virtual void close() = 0;
    // Waits at most timeoutMs (-1: no limit) for a wake, and for input too
    // when watchDevice.
    virtual Wake wait(bool watchDevice, int timeoutMs) = 0;
    // Reads at most frames without waiting: the frames read, -EAGAIN when
    // there are none, -EPIPE or -ESTRPIPE on an overrun, another error when
    // the device failed.
    virtual long read(char* data, size_t frames) = 0;
    // After an overrun: makes the device capture again.
    virtual int recover(int error) = 0;
    virtual std::string errorText(int error) const = 0;
    // From any thread; ends the wait under way or the next one. Never enters
    // the sound library, so it never hangs.
    virtual void wake() = 0;
};
