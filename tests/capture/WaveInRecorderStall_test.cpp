// Recording from a source paced at real time (a private sound server's null
// sink fed a sine by a player, recorded from its monitor) while the UI
// thread, which takes every filled buffer, stalls. The ring holds 290 ms;
// input that finds no free buffer waits in the device, so stalls longer than
// the ring lose nothing either. A stall longer than the device and the sound
// server can hold loses input, and the loss is logged as it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "PulseServer.h"
#include "SineBreaks.h"
#include "capture/WaveInRecorder.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaWaveInput.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

namespace {

// A gap of n frames keeps the wave's phase only when n * 997.37 / 44100 is
// whole, that is when n is a multiple of 4410000 frames (100 s): a gap of any
// shorter length breaks the wave, whole seconds and whole periods (1024
// frames) or buffers (2560 frames) included.
constexpr double SineFrequency = 997.37;
constexpr double Rate = 44100;

int16_t peak(const std::vector<int16_t>& samples) {
    int16_t highest = 0;
    for (int16_t sample : samples) highest = std::max<int16_t>(highest, std::abs(sample));
    return highest;
}

class RecorderStallTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { server = new PulseServer(PulseServer::Paced{SineFrequency}); }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        if (!server->ready()) GTEST_SKIP() << "no PulseAudio server could be started";
    }

    // Records until afterMs of input have followed a stall of the UI thread
    // of stallMs, which begins once a second of input has been taken.
    void recordAcrossStall(int stallMs, int afterMs = 1000) {
        const size_t framesBefore = static_cast<size_t>(Rate);
        const auto framesAfter = static_cast<size_t>(Rate * afterMs / 1000);
        size_t framesAtStall = 0;
        clock.invalidate();
        std::deque<const int16_t*> recent;  // the buffers handed over last, newest at the back
        fault.clear();
        recorder.setGotDataHandler([&](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
            // Each buffer comes back only after the rest of the ring: any
            // other order ends the recording at once, with its cause.
            if (std::find(recent.begin(), recent.end(), intBuffer.data()) != recent.end()) {
                fault = "a buffer was handed over again before the rest of the ring, after " +
                        std::to_string(samples.size() / 2) + " frames";
                recorder.StopRecord();
                return;
            }
            recent.push_back(intBuffer.data());
            if (recent.size() >= static_cast<size_t>(recorder.BufferCount())) recent.pop_front();
            wholeBuffers = wholeBuffers && lngLen == 10240;
            samples.insert(samples.end(), intBuffer.begin(), intBuffer.begin() + lngLen / 2);
            const size_t frames = samples.size() / 2;
            if (!clock.isValid()) {
                clock.start();
                framesAtFirst = frames;
            }
            lastMs = clock.elapsed();
            if (framesAtStall == 0 && frames >= framesBefore) {
                framesAtStall = frames;
                // After this handler returns, so the whole ring is queued when the stall begins.
                QTimer::singleShot(0, [this, stallMs] {
                    QElapsedTimer stall;
                    stall.start();
                    std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                    stalledMs = stall.elapsed();
                });
            }
            if (framesAtStall > 0 && frames >= framesAtStall + framesAfter) recorder.StopRecord();
        });
        ASSERT_TRUE(recorder.StartRecord(44100, 2));
        QElapsedTimer timer;
        timer.start();
        while (recorder.IsRecording() && timer.elapsed() < 20000 + stallMs + afterMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(fault, "");
        ASSERT_FALSE(recorder.IsRecording()) << "the recording never reached its end";
    }

    static inline PulseServer* server = nullptr;
    FakeEventLog log;
    FakeMessageBox boxes;
    FakeMixer mixer;
    AlsaDeviceList devices;
    AlsaWaveInput input{log, devices};
    WaveInRecorder recorder{input, mixer, boxes, log};
    std::vector<int16_t> samples;
    bool wholeBuffers = true;
    int64_t stalledMs = 0;
    std::string fault;
    // From the first buffer handed over to the last, in steady delivery at both ends.
    QElapsedTimer clock;
    size_t framesAtFirst = 0;
    int64_t lastMs = 0;

    // The clock time from the first buffer to the last less the input they brought.
    int64_t missingMs() const {
        const double framesAfterFirst = static_cast<double>(samples.size() / 2 - framesAtFirst);
        return lastMs - std::llround(framesAfterFirst * 1000 / Rate);
    }
};

TEST_F(RecorderStallTest, AStallOfTheUiThreadLosesNoInput) {
    for (const int stallMs : {250, 600}) {
        SCOPED_TRACE(stallMs);
        samples.clear();
        recordAcrossStall(stallMs);
        EXPECT_GE(stalledMs, stallMs);
        EXPECT_TRUE(wholeBuffers);
        // The sound server's sine is at half scale.
        ASSERT_GT(peak(samples), 15000);
        EXPECT_EQ(breaksInSine(samples, SineFrequency, Rate), 0u);
        EXPECT_THAT(log.errors, IsEmpty());
        // Nor is any input missing by the clock.
        std::printf("stall of %lld ms: %lld ms missing from the recording\n",
                    static_cast<long long>(stalledMs), static_cast<long long>(missingMs()));
        EXPECT_NEAR(missingMs(), 0, 100);
    }
    // The check sees a gap as short as a millisecond, and one of a whole
    // period, buffer or second.
    for (const size_t gapFrames : {44, 1024, 2560, 44100}) {
        SCOPED_TRACE(gapFrames);
        std::vector<int16_t> cut = samples;
        cut.erase(cut.begin() + 40000, cut.begin() + 40000 + 2 * static_cast<ptrdiff_t>(gapFrames));
        EXPECT_GT(breaksInSine(cut, SineFrequency, Rate), 0u);
    }
}

// The sound server and the device keep about 24 s of input for a client that
// does not read (the server's record queue of 4 MiB, 23.8 s, and a little in
// flight); a stall of 34 s loses some 10 s. Once the program has read the
// backlog its frames fall behind the clock by that much, which is logged as
// the input lost, as much as is missing from the recording.
TEST_F(RecorderStallTest, InputLostBeforeItReachesTheProgramIsLoggedAsAGap) {
    recordAcrossStall(34000, 30000);
    EXPECT_GT(breaksInSine(samples, SineFrequency, Rate), 0u);
    ASSERT_THAT(log.errors,
                ElementsAre(MatchesRegex(
                    "Capture (gap|overrun) on default: about [0-9]+ ms of input lost")));
    const int64_t lostMs = std::stoll(log.errors[0].substr(log.errors[0].find("about ") + 6));
    std::printf("stall of %lld ms: %s; %lld ms missing from the recording, %lld ms held\n",
                static_cast<long long>(stalledMs), log.errors[0].c_str(),
                static_cast<long long>(missingMs()), static_cast<long long>(stalledMs - lostMs));
    EXPECT_GT(lostMs, 2000);
    EXPECT_LT(lostMs, stalledMs);
    EXPECT_NEAR(lostMs, missingMs(), 100);
}

}  // namespace
