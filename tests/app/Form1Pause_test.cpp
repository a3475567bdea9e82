// Pause and resume within one take, and the level check before the take
// with every control shown.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "Form1Harness.h"
#include "WavBuilder.h"
#include "WavProbe.h"
#include "app/BatchConversion.h"
#include "app/ExitStatus.h"
#include "app/Form1.h"
#include "app/PictureBox.h"
#include "capture/WaveInRecorder.h"
#include "platform/PosixFile.h"
#include "platform/posix/DlLibraryLoader.h"

namespace {

constexpr int kBufferBytes = 10240;

// Buffer number n holds a ramp of its own, so that every buffer of the take
// can be told from every other wherever it lands in the file.
std::vector<int16_t> numbered(int n) {
    std::vector<int16_t> samples(kBufferBytes / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(n * 1000 + static_cast<int>(i % 700));
    return samples;
}

class Form1PauseTest : public testing::Test, protected Form1Harness {
  protected:
    Form1PauseTest() { formatChooser.result = 1; }

    void load(const std::vector<std::string>& arguments = {}) {
        form.Form_Load(arguments);
        form.countdownTimer()->stop();
        form.outputFileBox()->setText(QString::fromStdString(output()));
    }

    // Starts at once: the default layout's click ends its countdown; with
    // every control shown the first click starts the countdown, the second the take.
    void record() {
        form.recordButton()->click();
        if (!form.recorder().IsRecording()) form.recordButton()->click();
        ASSERT_TRUE(form.recorder().IsRecording());
    }

    void deliver(int first, int last) {
        for (int n = first; n <= last; ++n) ASSERT_TRUE(waveInput.deliverBuffer(numbered(n)));
    }

    std::string output() const { return dir.file("rec.wav"); }

    // What `quillet wav2mp3` makes of the take.
    std::string batchMp3() const {
        TempDir folder;
        FakeMessageBox boxes;
        wav::write(folder.file("tempr.wav"), wav::read(output()));
        DlLibraryLoader libraryLoader;
        BatchConversion(
            boxes, libraryLoader, folder.path(), [] { return false; }, nullptr)
            .run();
        return wav::read(folder.file("tempr.mp3"));
    }
};

struct TakeCase {
    const char* name;
    bool stereo;  // false: a mono take into a mono file, whose MP3 is encoded from the captured PCM
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class Form1PauseTakeTest : public Form1PauseTest, public testing::WithParamInterface<TakeCase> {};

// Buffers 1 to 3 before the pause, 4 and 5 while paused, 6 to 8 after: the
// take holds 1 to 3 and 6 to 8, each once and in order, in the WAV and in the
// MP3 encoded while recording; time stands still while paused.
TEST_P(Form1PauseTakeTest, TheTakeHoldsExactlyTheBuffersBeforeAndAfterThePause) {
    load();
    form.stereoBox()->setChecked(GetParam().stereo);
    if (!GetParam().stereo) {
        WAVEFORMATEX mono{};
        mono.wFormatTag = WAVE_FORMAT_PCM;
        mono.nChannels = 1;
        mono.nSamplesPerSec = 44100;
        mono.wBitsPerSample = 16;
        mono.nBlockAlign = 2;
        mono.nAvgBytesPerSec = 88200;
        formatChooser.result = 0;
        formatChooser.record.assign(reinterpret_cast<const uint8_t*>(&mono),
                                    reinterpret_cast<const uint8_t*>(&mono) + sizeof mono);
        form.cmdSelFmt_Click();
    }
    record();
    deliver(1, 3);
    form.tmrVis_Timer();
    const QString lengthBefore = form.lengthPanel();
    const QString sizeBefore = form.fileSizePanel();
    const int32_t elapsed = form.elapsedMS();
    const int64_t bytes = PosixFile::length(output());

    form.cmdPause_Click();
    EXPECT_EQ(form.pausePanel(), "Paused");
    deliver(4, 5);  // the device runs on: every buffer goes back to it
    form.tmrVis_Timer();
    EXPECT_EQ(form.elapsedMS(), elapsed);
    EXPECT_EQ(form.lengthPanel(), lengthBefore);
    EXPECT_EQ(form.fileSizePanel(), sizeBefore);
    EXPECT_EQ(PosixFile::length(output()), bytes);
    EXPECT_EQ(waveInput.queuedCount(), 5u);

    form.cmdPause_Click();
    EXPECT_EQ(form.pausePanel(), "");
    deliver(6, 8);
    const int32_t perBuffer = GetParam().stereo ? 58 : 116;
    EXPECT_EQ(elapsed, 3 * perBuffer);
    EXPECT_EQ(form.elapsedMS(), 6 * perBuffer);
    form.recordButton()->click();  // stop
    ASSERT_TRUE(form.isUnloaded());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);

    std::vector<int16_t> expected;
    for (int n : {1, 2, 3, 6, 7, 8}) {
        const std::vector<int16_t> buffer = numbered(n);
        expected.insert(expected.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(wavprobe::decodeWithSox(output()), expected);
    const wavprobe::StatedSizes sizes = wavprobe::statedSizes(wavprobe::readFile(output()));
    EXPECT_EQ(sizes.data, 6u * kBufferBytes);
    EXPECT_EQ(sizes.riff, PosixFile::length(output()) - 8);
    const std::string mp3 = wav::read(dir.file("temprecord.mp3"));
    ASSERT_FALSE(mp3.empty());
    EXPECT_TRUE(mp3 == batchMp3()) << "the MP3 encoded while recording is not that of the take";
    const std::string takeTime = GetParam().stereo ? "0.174 s" : "0.348 s";
    EXPECT_EQ(eventLog.errors,
              (std::vector<std::string>{"Recording paused at " + takeTime + " of the take",
                                        "Recording resumed at " + takeTime + " of the take"}));
}

INSTANTIATE_TEST_SUITE_P(Takes, Form1PauseTakeTest,
                         testing::Values(TakeCase{"stereo", true}, TakeCase{"mono", false}),
                         [](const testing::TestParamInfo<TakeCase>& info) {
                             return std::string(info.param.name);
                         });

// Whatever ends a paused take ends it as it ends a running one: the WAV is
// finished, the MP3 made, the status that of the cause. The device runs on
// while paused, so its loss is noticed then, as while recording.
TEST_F(Form1PauseTest, APausedTakeEndsAsARunningOneWhateverEndsIt) {
    enum class End { StopButton, WindowClosed, DeviceLost };
    struct Case {
        const char* name;
        End end;
        int status;
        std::vector<std::string> messages;
    };
    for (const Case& c : {Case{"the stop button", End::StopButton, ExitStatus::kSuccess, {}},
                          Case{"the window closed", End::WindowClosed, ExitStatus::kSuccess, {}},
                          Case{"the device lost",
                               End::DeviceLost,
                               ExitStatus::kDeviceLost,
                               {"Recording device lost!"}}}) {
        Form1Harness program;
        program.form.Form_Load({});
        program.form.countdownTimer()->stop();
        program.form.recordButton()->click();
        ASSERT_TRUE(program.form.recorder().IsRecording());
        ASSERT_TRUE(program.waveInput.deliverBuffer(numbered(1)));
        program.form.cmdPause_Click();
        ASSERT_TRUE(program.waveInput.deliverBuffer(numbered(2)));
        switch (c.end) {
            case End::StopButton:
                program.form.recordButton()->click();
                break;
            case End::WindowClosed:
                program.form.close();
                break;
            case End::DeviceLost:
                ASSERT_TRUE(program.waveInput.failCapture());
                break;
        }
        EXPECT_TRUE(program.form.isUnloaded()) << c.name;
        EXPECT_FALSE(program.waveInput.isOpen()) << c.name;
        EXPECT_EQ(program.form.exitStatus(), c.status) << c.name;
        EXPECT_EQ(program.messageBox.texts(), c.messages) << c.name;
        EXPECT_EQ(wavprobe::decodeWithSox(program.dir.file("rec.wav")), numbered(1)) << c.name;
        EXPECT_TRUE(PosixFile::exists(program.dir.file("temprecord.mp3"))) << c.name;
        EXPECT_FALSE(PosixFile::exists(program.dir.file("rec.wav.recording"))) << c.name;
    }
}

// There is nothing to pause before the take: the press changes nothing and
// logs nothing, and the countdown goes on.
TEST_F(Form1PauseTest, APressBeforeTheTakeDoesNothing) {
    load();
    form.cmdPause_Click();
    EXPECT_EQ(form.pausePanel(), "");
    EXPECT_TRUE(eventLog.errors.empty());
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    deliver(1, 1);
    EXPECT_EQ(form.elapsedMS(), 58);
}

// The button stands beside Record, inside the window, only while a take runs
// with every control shown; Tab reaches it right after Record. The default
// layout never shows it (Ctrl+P pauses there).
TEST_F(Form1PauseTest, ThePauseButtonStandsBesideRecordOnlyWhileRecordingWithEveryControl) {
    load({"--all-controls"});
    QPushButton* pause = form.pauseButton();
    EXPECT_FALSE(pause->isVisibleTo(&form));
    record();
    ASSERT_TRUE(pause->isVisibleTo(&form));
    EXPECT_EQ(pause->text(), "Pause");
    const QRect button = form.recordButton()->geometry();
    EXPECT_EQ(pause->geometry().top(), button.top());
    EXPECT_GT(pause->geometry().left(), button.right());
    EXPECT_TRUE(form.rect().contains(pause->geometry()));
    EXPECT_EQ(form.recordButton()->nextInFocusChain(), pause);
    EXPECT_NE(pause->focusPolicy() & Qt::TabFocus, 0);
    pause->click();
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_EQ(form.pausePanel(), "Paused");
    pause->click();
    EXPECT_EQ(pause->text(), "Pause");

    Form1Harness plain;
    plain.form.Form_Load({});
    plain.form.countdownTimer()->stop();
    plain.form.recordButton()->click();
    ASSERT_TRUE(plain.form.recorder().IsRecording());
    EXPECT_FALSE(plain.form.pauseButton()->isVisibleTo(&plain.form));
}

// With every control shown the device is open while the countdown waits for
// Record: the meters show the input, nothing is written or timed; Record
// opens the device afresh for the take.
TEST_F(Form1PauseTest, WithEveryControlTheMetersShowTheInputBeforeTheTake) {
    load({"--all-controls"});
    ASSERT_TRUE(showWindow());
    ASSERT_TRUE(waveInput.isOpen());
    EXPECT_FALSE(form.recorder().IsRecording());
    std::vector<int16_t> loud(kBufferBytes / 2, 24576);  // three quarters of full scale
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waveInput.deliverBuffer(loud));
        form.tmrVis_Timer();
    }
    EXPECT_NEAR(barWidth(form.leftMeter()), form.leftMeter()->width() * 3 / 4, 2);
    EXPECT_EQ(form.lengthPanel(), "Length: 0:00");
    EXPECT_EQ(form.elapsedMS(), 0);
    EXPECT_FALSE(PosixFile::exists(output()));

    // Mono chosen: the check follows the format.
    form.stereoBox()->setChecked(false);
    EXPECT_EQ(waveInput.openedFormat().nChannels, 1);
    form.stereoBox()->setChecked(true);
    EXPECT_EQ(waveInput.openedFormat().nChannels, 2);
    ASSERT_TRUE(waveInput.isOpen());

    waveInput.calls.clear();
    record();
    EXPECT_EQ(std::count(waveInput.calls.begin(), waveInput.calls.end(), "close"), 1);
    const auto closed = std::find(waveInput.calls.begin(), waveInput.calls.end(), "close");
    EXPECT_TRUE(std::any_of(closed, waveInput.calls.end(),
                            [](const std::string& call) { return call.rfind("open", 0) == 0; }));
    deliver(1, 1);
    EXPECT_EQ(form.elapsedMS(), 58);
    form.recordButton()->click();
    EXPECT_EQ(wavprobe::decodeWithSox(output()), numbered(1));
}

// The default layout keeps the start as it was: nothing is opened before it.
TEST_F(Form1PauseTest, TheDefaultLayoutOpensNoDeviceBeforeTheTake) {
    load();
    form.Timer1_Timer();
    EXPECT_FALSE(waveInput.isOpen());
    EXPECT_FALSE(form.recorder().IsLevelChecking());
}

}  // namespace
