#include "capture/WaveInRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "fakes/FakeWaveInput.h"
#include "platform/qt/NotifyWindow.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// Both ends are included: sequence("prepare", 0, 2) gives prepare 0, prepare 1 and prepare 2.
std::vector<std::string> sequence(const std::string& call, int from, int to) {
    std::vector<std::string> calls;
    for (int i = from; i <= to; ++i) calls.push_back(call + " " + std::to_string(i));
    return calls;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Holds for a recorder with the default five buffers and no device chosen, which opens as -1. The
// headers are prepared before the start and queued after it, so a start that fails has no buffer
// to take back.
const std::vector<std::string> StartCalls =
    joined({{"open -1"}, sequence("prepare", 0, 4), {"start"}, sequence("add", 0, 4)});
// reset comes before the first unprepare because it makes the device give back its queued buffers,
// and the wave API refuses to unprepare a header that is still queued. close comes last, since
// unprepare still needs the open device.
const std::vector<std::string> StopCalls =
    joined({{"stop", "reset"}, sequence("unprepare", 0, 4), {"close"}});

// A buffer's worth of samples whose values name the delivery.
std::vector<int16_t> samplesOf(int delivery) {
    std::vector<int16_t> samples(5120);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(delivery * 100 + i % 100);
    return samples;
}

class WaveInRecorderTest : public testing::Test {
  protected:
    // What one callback saw. The samples are a copy, since the ring reuses its buffers; the
    // address is kept for comparison and is not read through.
    struct Got {
        std::vector<int16_t> samples;
        int32_t lngLen;
        const int16_t* address;
    };

    WaveInRecorderTest() {
        waveIn.journal = &journal;
        mixer.journal = &journal;
        recorder = std::make_unique<WaveInRecorder>(waveIn, mixer, boxes, log);
        recorder->setGotDataHandler([this](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
            got.push_back({intBuffer, lngLen, intBuffer.data()});
            // The length is passed by reference, so this zero reaches the recorder. A later
            // delivery in the same buffer has to arrive with the full length again, which the ring
            // order test checks over twelve deliveries.
            lngLen = 0;
            if (onGotData) onGotData();
        });
    }

    void expectNothingReported() {
        EXPECT_THAT(boxes.texts(), IsEmpty());
        EXPECT_THAT(log.errors, IsEmpty());
    }

    FakeWaveInput waveIn;
    FakeMixer mixer;
    FakeMessageBox boxes;
    FakeEventLog log;
    std::vector<std::string> journal;
    // Declared after the fakes and the journal and therefore destroyed before them. Several tests
    // end while still recording, and the destructor then makes its stop and close calls on fakes
    // that still exist.
    std::unique_ptr<WaveInRecorder> recorder;
    std::vector<Got> got;
    std::function<void()> onGotData;
};

TEST_F(WaveInRecorderTest, NewRecorderHasDefaultsAndTouchesNoDevice) {
    EXPECT_EQ(recorder->BufferCount(), 5);
    EXPECT_EQ(recorder->BufferSize(), 10240);
    EXPECT_EQ(recorder->SelectedDevice(), -1);
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_THAT(journal, IsEmpty());
}

TEST_F(WaveInRecorderTest, StartRecordOpensPcmFormatAndQueuesRingAfterStart) {
    // blockAlign is channels times two bytes and bytesPerSecond is rate times blockAlign: 44100 x
    // 4 = 176400 and 8000 x 2 = 16000.
    struct Case {
        int32_t rate;
        int16_t channels;
        uint16_t blockAlign;
        uint32_t bytesPerSecond;
    };
    for (const Case& c : {Case{44100, 2, 4, 176400}, Case{8000, 1, 2, 16000}}) {
        journal.clear();
        ASSERT_TRUE(recorder->StartRecord(c.rate, c.channels));
        EXPECT_TRUE(recorder->IsRecording());
        EXPECT_EQ(journal, StartCalls);
        const WAVEFORMATEX& format = waveIn.openedFormat();
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_TRUE(recorder->StopRecord());
    }
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, BuffersArriveInRingOrderWithFullLengthAfterTheWindowsOwnHandling) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    // If it were still pending, it could be handled during the first delivery and raise that count
    // from 1 to 2.
    QCoreApplication::sendPostedEvents();  // the device's open notification
    NotifyWindow* window = NotifyWindow::find(waveIn.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "WAVE_IN_WINDOW");
    uint64_t processedBefore = 0;
    std::vector<uint64_t> processedInHandler;
    // Counts the messages the window handled itself between the start of the delivery and the
    // handler. The 1 expected below means that the window's own handling of the data message came
    // first.
    onGotData = [&] {
        processedInHandler.push_back(window->messagesProcessed() - processedBefore);
    };
    journal.clear();

    for (int delivery = 0; delivery < 12; ++delivery) {
        processedBefore = window->messagesProcessed();
        ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(delivery)));
    }

    ASSERT_EQ(got.size(), 12u);
    std::vector<std::string> expected;
    for (int delivery = 0; delivery < 12; ++delivery) {
        // Delivery 7 lands in buffer 7 % 5 = 2, so the journal gets deliver 2 and then add 2: the
        // buffer is queued again before the next one arrives.
        const std::string index = std::to_string(delivery % 5);
        expected.push_back("deliver " + index);
        expected.push_back("add " + index);
        EXPECT_EQ(got[delivery].samples, samplesOf(delivery));
        EXPECT_EQ(got[delivery].lngLen, 10240);
        // The same slot has to hand out the same memory each round. The first five deliveries
        // compare with themselves.
        EXPECT_EQ(got[delivery].address, got[delivery % 5].address);
        EXPECT_EQ(processedInHandler[delivery], 1u);
    }
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(waveIn.queuedCount(), 5u);
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, RefusedFormatReturnsFalseAndLeavesNoInterception) {
    waveIn.refuseFormat = true;
    EXPECT_FALSE(recorder->StartRecord(44100, 2));
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_THAT(journal, ElementsAre("open -1"));
    EXPECT_EQ(NotifyWindow::find(waveIn.window()), nullptr);

    waveIn.refuseFormat = false;
    EXPECT_TRUE(recorder->StartRecord(44100, 2));
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, PrepareOrStartFailureUndoesWhatWasDone) {
    struct Case {
        int failPrepareAt;
        bool failStart;
        std::vector<std::string> calls;
    };
    // With failPrepareAt 2, prepare 2 is tried and fails, so just headers 0 and 1 are unprepared.
    // The value -1 lets each prepare succeed, and the start failure then unprepares five headers.
    // No reset is needed on these paths because nothing was queued yet.
    const std::vector<Case> cases = {
        {0, false, {"open -1", "prepare 0", "close"}},
        {2, false,
         joined({{"open -1"}, sequence("prepare", 0, 2), sequence("unprepare", 0, 1), {"close"}})},
        {4, false,
         joined({{"open -1"}, sequence("prepare", 0, 4), sequence("unprepare", 0, 3), {"close"}})},
        {-1, true,
         joined({{"open -1"},
                 sequence("prepare", 0, 4),
                 {"start"},
                 sequence("unprepare", 0, 4),
                 {"close"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failPrepareAt);
        journal.clear();
        waveIn.failPrepareAt = c.failPrepareAt;
        waveIn.failStart = c.failStart;
        EXPECT_FALSE(recorder->StartRecord(44100, 2));
        EXPECT_FALSE(recorder->IsRecording());
        EXPECT_FALSE(waveIn.isOpen());
        EXPECT_EQ(journal, c.calls);
        EXPECT_EQ(NotifyWindow::find(waveIn.window()), nullptr);
    }
    waveIn.failPrepareAt = -1;
    waveIn.failStart = false;
    EXPECT_TRUE(recorder->StartRecord(44100, 2));
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, StopRecordWhileIdleMakesNoDeviceCall) {
    EXPECT_TRUE(recorder->StopRecord());
    EXPECT_THAT(journal, IsEmpty());
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, NoGotDataAfterStopRecordNotEvenForBuffersAlreadyPosted) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(0)));
    // These two stay in the event queue across the stop, unlike the delivery above, whose handler
    // has already run.
    ASSERT_TRUE(waveIn.postBuffer(samplesOf(1)));
    ASSERT_TRUE(waveIn.postBuffer(samplesOf(2)));
    journal.clear();

    EXPECT_TRUE(recorder->StopRecord());
    EXPECT_EQ(journal, StopCalls);
    EXPECT_FALSE(recorder->IsRecording());
    QCoreApplication::sendPostedEvents();  // the two posted buffers and the ones reset gave back

    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(NotifyWindow::find(waveIn.window()), nullptr);
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, HandlerThatStopsTheRecordingReturnsNormallyAndItsBufferIsNotQueued) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    onGotData = [&] {
        if (got.size() == 3) {
            EXPECT_TRUE(recorder->StopRecord());
        }
    };
    journal.clear();
    for (int delivery = 0; delivery < 3; ++delivery)
        ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(delivery)));

    // deliver 2 is followed by no add 2. The stop has unprepared that header and closed the
    // device, so the recorder must look at its state again after the handler returns.
    EXPECT_EQ(journal,
              joined({{"deliver 0", "add 0", "deliver 1", "add 1", "deliver 2"}, StopCalls}));
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_EQ(NotifyWindow::find(waveIn.window()), nullptr);
    EXPECT_FALSE(waveIn.deliverBuffer(samplesOf(3)));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(got.size(), 3u);
    expectNothingReported();

    // The recorder is whole afterwards.
    onGotData = nullptr;
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(9)));
    EXPECT_EQ(got.back().samples, samplesOf(9));
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, HandlerThatRestartsTheRecordingDoesNotQueueTheOldBufferIntoTheNewRing) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    onGotData = [&] {
        onGotData = nullptr;
        recorder->StopRecord();
        EXPECT_TRUE(recorder->StartRecord(22050, 1));
    };
    journal.clear();
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(0)));

    // The add 0 in this list belongs to the new ring. Queueing the delivered buffer as well would
    // write one more add at the end and make the queued count six.
    EXPECT_EQ(journal, joined({{"deliver 0"}, StopCalls, StartCalls}));
    EXPECT_EQ(waveIn.queuedCount(), 5u);
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(1)));
    EXPECT_EQ(got.size(), 2u);
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, StartRecordWhileRecordingIsRefusedAndChangesNothing) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    journal.clear();
    EXPECT_FALSE(recorder->StartRecord(44100, 2));
    EXPECT_THAT(journal, IsEmpty());
    EXPECT_TRUE(recorder->IsRecording());
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(0)));
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(WaveInRecorderTest, RingSizesFollowTheSettingsAndUnusableOnesAreRefused) {
    struct Case {
        int32_t count;
        int32_t size;
        bool starts;
    };
    for (const Case& c : {Case{0, 10240, false}, Case{5, 0, false}, Case{5, 1023, false},
                          Case{-1, 10240, false}, Case{1, 4, true}, Case{3, 4096, true}}) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
        journal.clear();
        got.clear();
        recorder->setBufferCount(c.count);
        recorder->setBufferSize(c.size);
        EXPECT_EQ(recorder->BufferCount(), c.count);
        EXPECT_EQ(recorder->BufferSize(), c.size);
        EXPECT_EQ(recorder->StartRecord(44100, 2), c.starts);
        if (!c.starts) {
            EXPECT_THAT(journal, IsEmpty());
            continue;
        }
        EXPECT_EQ(waveIn.queuedCount(), static_cast<size_t>(c.count));
        ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(1)));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].samples.size(), static_cast<size_t>(c.size / 2));
        EXPECT_EQ(got[0].lngLen, c.size);
        recorder->StopRecord();
    }
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, NotificationsThatNameNoBufferOfTheRingAreIgnored) {
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    WAVEHDR stranger;
    stranger.dwUser = 1;
    stranger.dwBytesRecorded = 10240;
    // The value 1 is neither zero nor a readable address, so the recorder has to match lParam
    // against its ring before reading through it.
    for (intptr_t lParam : {intptr_t{0}, intptr_t{1}, reinterpret_cast<intptr_t>(&stranger)}) {
        NotifyWindow::post(waveIn.window(), MM_WIM_DATA, 1, lParam);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_THAT(got, IsEmpty());
    EXPECT_EQ(waveIn.queuedCount(), 5u);
    expectNothingReported();
}

TEST_F(WaveInRecorderTest, DeviceNamesComeFromTheInputCutAtTheFirstNul) {
    // The explicit length 8 keeps the NUL and the text after it; from a plain literal the string
    // would end at Mic and the cut would not be tested.
    waveIn.deviceNames = {"Default input", std::string("Mic\0junk", 8), "USB Audio: Line"};
    EXPECT_EQ(recorder->DeviceCount(), 3);
    EXPECT_EQ(recorder->DeviceName(0), "Default input");
    EXPECT_EQ(recorder->DeviceName(1), "Mic");
    EXPECT_EQ(recorder->DeviceName(2), "USB Audio: Line");
    EXPECT_EQ(recorder->DeviceName(3), "");
    EXPECT_EQ(recorder->DeviceName(-1), "");
}

TEST_F(WaveInRecorderTest, SelectDeviceOpensTheMixerOfTheDeviceAndStartRecordUsesIt) {
    waveIn.deviceNames = {"a", "b", "c"};
    EXPECT_TRUE(recorder->SelectDevice(1));
    EXPECT_EQ(recorder->SelectedDevice(), 1);
    EXPECT_TRUE(recorder->SelectDevice(0));
    EXPECT_EQ(recorder->SelectedDevice(), 0);
    // The old mixer is closed before the next one is opened, so the two are not open together.
    EXPECT_THAT(journal, ElementsAre("mixer open 1", "mixer close 1", "mixer open 0"));
    EXPECT_EQ(mixer.openCount(), 1u);

    journal.clear();
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    EXPECT_EQ(journal.front(), "open 0");
}

TEST_F(WaveInRecorderTest, SelectDeviceOutOfRangeChangesNothing) {
    waveIn.deviceNames = {"a", "b", "c"};
    ASSERT_TRUE(recorder->SelectDevice(2));
    journal.clear();
    for (int32_t index : {-1, 3, 100}) {
        EXPECT_FALSE(recorder->SelectDevice(index));
        EXPECT_EQ(recorder->SelectedDevice(), 2);
    }
    EXPECT_THAT(journal, IsEmpty());
}

TEST_F(WaveInRecorderTest, SelectDeviceWithoutMixerLeavesNoDeviceChosen) {
    waveIn.deviceNames = {"a", "b", "c"};
    mixer.withoutMixer = {2};
    ASSERT_TRUE(recorder->SelectDevice(1));
    EXPECT_FALSE(recorder->SelectDevice(2));
    // Unlike an index out of range, a device without a mixer costs the earlier choice: the mixer
    // of device 1 is closed and the next recording opens -1.
    EXPECT_EQ(recorder->SelectedDevice(), -1);
    EXPECT_EQ(mixer.openCount(), 0u);

    journal.clear();
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    EXPECT_EQ(journal.front(), "open -1");
}

TEST_F(WaveInRecorderTest, DestroyingWhileRecordingStopsTheDeviceBeforeClosingTheMixer) {
    ASSERT_TRUE(recorder->SelectDevice(0));
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    const NotifyWindow::Handle window = waveIn.window();
    journal.clear();
    recorder.reset();
    // The number after mixer close is not the device index, as the device selected here is 0.
    EXPECT_EQ(journal, joined({StopCalls, {"mixer close 1"}}));
    EXPECT_EQ(NotifyWindow::find(window), nullptr);
    EXPECT_EQ(mixer.openCount(), 0u);
}

}  // namespace

// A pause keeps the device running: every buffer goes back to it, none is
// lost to the ring running dry, and each goes to the level handler until the
// recording resumes with the next one.
TEST_F(WaveInRecorderTest, WhilePausedBuffersGoToTheLevelHandlerAndBackToTheDevice) {
    std::vector<std::vector<int16_t>> levels;
    recorder->setGotLevelHandler(
        [&](std::vector<int16_t>& intBuffer, int32_t&) { levels.push_back(intBuffer); });
    recorder->setPaused(true);  // nothing records: nothing to pause
    EXPECT_FALSE(recorder->IsPaused());
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(0)));
    recorder->setPaused(true);
    EXPECT_TRUE(recorder->IsRecording());
    for (int delivery = 1; delivery <= 7; ++delivery)
        ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(delivery)));
    EXPECT_EQ(waveIn.queuedCount(), 5u);
    recorder->setPaused(false);
    ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(8)));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].samples, samplesOf(0));
    EXPECT_EQ(got[1].samples, samplesOf(8));
    ASSERT_EQ(levels.size(), 7u);
    for (int delivery = 1; delivery <= 7; ++delivery)
        EXPECT_EQ(levels[delivery - 1], samplesOf(delivery));
    recorder->setPaused(true);
    recorder->StopRecord();
    EXPECT_FALSE(recorder->IsPaused());
    expectNothingReported();
}

// A level check reads the device without recording; the start of a take
// closes it and opens the device afresh, and what the check had queued never
// reaches the take.
TEST_F(WaveInRecorderTest, ALevelCheckReadsWithoutRecordingUntilTheTakeOpensTheDeviceAfresh) {
    int levels = 0;
    recorder->setGotLevelHandler([&](std::vector<int16_t>&, int32_t&) { ++levels; });
    ASSERT_TRUE(recorder->StartLevelCheck(22050, 1));
    EXPECT_EQ(journal, StartCalls);
    EXPECT_TRUE(recorder->IsLevelChecking());
    EXPECT_FALSE(recorder->IsRecording());
    for (int delivery = 0; delivery < 7; ++delivery)
        ASSERT_TRUE(waveIn.deliverBuffer(samplesOf(delivery)));
    EXPECT_EQ(levels, 7);
    ASSERT_TRUE(waveIn.postBuffer(samplesOf(7)));  // posted, not yet dispatched
    journal.clear();
    ASSERT_TRUE(recorder->StartRecord(44100, 2));
    EXPECT_EQ(journal, joined({StopCalls, StartCalls}));
    EXPECT_FALSE(recorder->IsLevelChecking());
    QCoreApplication::sendPostedEvents();
    EXPECT_THAT(got, IsEmpty());
    EXPECT_FALSE(recorder->StartLevelCheck(44100, 2));  // a take runs
    EXPECT_TRUE(recorder->IsRecording());
    recorder->StopRecord();

    waveIn.refuseFormat = true;
    EXPECT_FALSE(recorder->StartLevelCheck(44100, 2));
    EXPECT_FALSE(recorder->IsLevelChecking());
    EXPECT_FALSE(waveIn.isOpen());
    expectNothingReported();
}
