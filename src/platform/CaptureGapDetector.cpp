#include "platform/CaptureGapDetector.h"

#include <algorithm>
#include <cmath>

namespace {

// How fast the baseline may follow a device clock slower than the monotonic
// one: far more than any sound card's drift (a few hundred parts per
// million), far less than any loss.
constexpr double MaxDrift = 0.002;

}  // namespace

CaptureGapDetector::CaptureGapDetector(uint32_t rate, uint64_t thresholdFrames)
    : m_rate(rate), m_threshold(static_cast<double>(thresholdFrames)) {}

void CaptureGapDetector::started(Clock::time_point now) {
    m_start = now;
    m_lastCheck = now;
    m_frames = 0;
    m_baseline = 0;
    m_settled = false;
}

void CaptureGapDetector::counted(uint64_t frames) { m_frames += frames; }

double CaptureGapDetector::lag(Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    return seconds * m_rate - static_cast<double>(m_frames);
}

int64_t CaptureGapDetector::gapMs(Clock::time_point now) {
    const double current = lag(now);
    const double sinceCheck = std::chrono::duration<double>(now - m_lastCheck).count();
    m_lastCheck = now;
    if (!m_settled) {
        // Whatever the device took to deliver its first input is latency, not loss.
        m_settled = true;
        m_baseline = current;
        return 0;
    }
    if (current - m_baseline > m_threshold) return lossMs(now);
    if (current < m_baseline) {
        m_baseline = current;  // a device ahead of the clock, or less latency than at the start
    } else {
        m_baseline += std::min(current - m_baseline, sinceCheck * m_rate * MaxDrift);
    }
    return 0;
}

int64_t CaptureGapDetector::lossMs(Clock::time_point now) {
    const int64_t lost = behindMs(now);
    const double current = lag(now);
    m_baseline = m_settled ? std::max(m_baseline, current) : current;
    m_settled = true;
    m_lastCheck = now;
    return lost;
}

int64_t CaptureGapDetector::behindMs(Clock::time_point now) const {
    const double lost = std::max(0.0, lag(now) - m_baseline);
    return static_cast<int64_t>(std::llround(lost * 1000 / m_rate));
}

int64_t CaptureGapDetector::thresholdMs() const {
    return static_cast<int64_t>(std::llround(m_threshold * 1000 / m_rate));
}
