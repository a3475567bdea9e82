#pragma once

// What the program's exit status tells a script that started it. The README
// carries the same table.
namespace ExitStatus {
constexpr int kSuccess = 0;         // the recording (or the batch conversion) was made whole
constexpr int kUnhandledError = 1;  // the unhandled-error report ended the program
constexpr int kUsage = 2;           // the command line was not understood; nothing was started
constexpr int kWriteError =
    3;  // the recording ended through a write error; the file is kept up to it
constexpr int kStartFailed = 4;  // a recording could not be started
constexpr int kNoDevice = 5;     // no capture device could be used
constexpr int kDeviceLost = 6;   // the device went away mid-recording; the audio up to then is kept
constexpr int kInterrupted = 130;  // a batch conversion cancelled by a signal (128 + SIGINT)
}  // namespace ExitStatus
