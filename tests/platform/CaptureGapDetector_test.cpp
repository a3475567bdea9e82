#include "platform/CaptureGapDetector.h"

#include <gtest/gtest.h>

namespace {

using Clock = CaptureGapDetector::Clock;
using std::chrono::milliseconds;

constexpr uint32_t Rate = 44100;

// A source that delivers in bursts of 50 ms, read as it comes, with input
// dropped at chosen moments; the gaps reported, in the order they were.
struct Source {
    explicit Source(uint64_t thresholdFrames) : detector(Rate, thresholdFrames) {
        detector.started(start);
    }

    // Reads for ms of clock time, of which the last dropMs (at most ms) never
    // arrive, then checks.
    int64_t advance(int ms, int dropMs = 0, double clockRatio = 1.0) {
        now += milliseconds(ms);
        const double frames = (ms - dropMs) * Rate / 1000.0 * clockRatio + carry;
        const auto whole = static_cast<uint64_t>(frames);
        carry = frames - static_cast<double>(whole);
        detector.counted(whole);
        return detector.gapMs(now);
    }

    CaptureGapDetector detector;
    Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    double carry = 0;
};

TEST(CaptureGapDetector, InputDroppedBeyondOneDeviceBufferIsAGapOfItsLength) {
    Source run(Rate * 2);  // a two-second device buffer
    EXPECT_EQ(run.detector.thresholdMs(), 2000);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(run.advance(50), 0);
    EXPECT_EQ(run.advance(1900, 1900), 0);  // within one buffer: told with what follows
    EXPECT_EQ(run.advance(50), 0);
    EXPECT_NEAR(run.advance(5000, 5000), 6900, 20);
    // Counting starts again after the gap.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(run.advance(50), 0);
    EXPECT_NEAR(run.advance(2100, 2100), 2100, 20);
}

TEST(CaptureGapDetector, TheTimeToTheFirstInputIsLatencyNotLoss) {
    Source run(Rate * 2);
    run.now += milliseconds(1800);  // a monitor source that first delivers 1.8 s after the start
    for (int i = 0; i < 100; ++i) ASSERT_EQ(run.advance(50), 0);
    run.now += milliseconds(300);  // a delivery 300 ms late, then caught up
    EXPECT_EQ(run.detector.gapMs(run.now), 0);
    run.detector.counted(Rate * 300 / 1000);
    EXPECT_EQ(run.advance(50), 0);
    EXPECT_NEAR(run.advance(2100, 2100), 2100, 20);
    // First input a little later than a whole device buffer after the start
    // (a null sink's monitor, whose sink had rendered two seconds ahead).
    Source late(Rate * 2);
    late.now += milliseconds(2050);
    EXPECT_EQ(late.advance(50), 0);
}

TEST(CaptureGapDetector, AClockThatDriftsOrARunAheadIsNoGap) {
    // A device clock 0.1 % slow for an hour, and one 1 % fast.
    for (const double ratio : {0.999, 1.01}) {
        Source run(Rate * 2);
        for (int i = 0; i < 3600 * 20; ++i)
            ASSERT_EQ(run.advance(50, 0, ratio), 0) << ratio << " " << i;
    }
    // A source faster than real time (a file) is never behind.
    Source fast(Rate * 2);
    fast.detector.counted(Rate * 100);
    EXPECT_EQ(fast.detector.gapMs(fast.now + milliseconds(1000)), 0);
}

TEST(CaptureGapDetector, AnOverrunsLossCountsFromTheLastLossNotFromTheStart) {
    Source run(Rate * 2);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(run.advance(50), 0);  // ten seconds
    run.now += milliseconds(300);                                 // input the overrun dropped
    EXPECT_NEAR(run.detector.lossMs(run.now), 300, 5);
    EXPECT_EQ(run.advance(50), 0);
    EXPECT_EQ(run.detector.lossMs(run.now), 0);
}

}  // namespace
