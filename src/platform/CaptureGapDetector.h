#pragma once

#include <chrono>
#include <cstdint>

// Tells input lost before it reached the program: a real-time source
// delivers rate frames a second by the monotonic clock, so frames read that
// fall behind the clock were dropped on the way (a sound server whose queue
// overflowed, an overrun). The lag at the first check (the device's start-up
// latency: a sound server's monitor source may deliver its first input
// seconds after the start) is the baseline; it follows a device clock that
// runs a little slow or fast, but not a sudden jump, which is a loss.
class CaptureGapDetector {
  public:
    using Clock = std::chrono::steady_clock;

    // thresholdFrames: a lag beyond the baseline by more than this is a gap.
    CaptureGapDetector(uint32_t rate, uint64_t thresholdFrames);

    void started(Clock::time_point now);
    void counted(uint64_t frames);
    // Call when the device holds no backlog (everything it had was read).
    // Milliseconds lost since the last gap when the lag grew past the
    // threshold, else 0. The first call after started() sets the baseline.
    int64_t gapMs(Clock::time_point now);
    // Milliseconds lost since the last gap, whatever their number: for an
    // overrun, whose input is lost for certain.
    int64_t lossMs(Clock::time_point now);
    // What lossMs would tell now, without counting it as told.
    int64_t behindMs(Clock::time_point now) const;

    int64_t thresholdMs() const;

  private:
    double lag(Clock::time_point now) const;

    const double m_rate;
    const double m_threshold;
    Clock::time_point m_start;
    Clock::time_point m_lastCheck;
    uint64_t m_frames = 0;
    double m_baseline = 0;
    bool m_settled = false;  // the baseline is the lag of a device that delivers
};
