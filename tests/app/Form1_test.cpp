#include "app/Form1.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "Form1Harness.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "app/ExitStatus.h"
#include "app/PictureBox.h"
#include "app/StatusFormat.h"
#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "fakes/FakeNotifier.h"
#include "mp3/Decoders.h"
#include "platform/PosixFile.h"
#include "platform/posix/AppInfo.h"
#include "wavout/EncoderWAV.h"

namespace {

// One device buffer in bytes: 5120 samples of 16 bits, or 2560 stereo frames, which is 58 ms at
// 44100 Hz. The sizes and times expected below are derived from it.
constexpr int kBufferBytes = 10240;

class Form1Test : public testing::Test, protected Form1Harness {
  protected:
    Form1Test() {
        // A result of 0 means a format was chosen; such a test also fills record with the bytes of
        // a WAVEFORMATEX and sets the texts to show. The default matters because changing the rate
        // or the channels can open the chooser too.
        formatChooser.result = 1;  // the user cancels the format dialog unless a test chooses
    }

    // Loads the window with its output in a temporary folder; the countdown
    // timer is stopped so that tests tick it themselves.
    void load() {
        form.Form_Load({});
        // The stop has to follow the load, which starts the countdown when no argument is given. A
        // timer left running could add ticks of its own as soon as a test processes events.
        form.countdownTimer()->stop();
        form.outputFileBox()->setText(QString::fromStdString(output()));
    }

    void tick(int times) {
        // Calls the timer's handler directly, so the count moves on even though the timer itself
        // is stopped.
        for (int i = 0; i < times; ++i) form.Timer1_Timer();
    }

    std::string output() const { return dir.file("rec.wav"); }

    bool deliver(int16_t value = 1000) {
        // Half as many samples as bytes, since a sample takes two bytes. The same value goes to
        // both channels, and the result is the fake's word on whether the buffer was taken.
        return waveInput.deliverBuffer(std::vector<int16_t>(kBufferBytes / 2, value));
    }

    // Delivers two buffers while files may grow to the header and one and a
    // half buffers (a disk that fills up); the limit is lifted again after.
    bool deliverTwoPastAFileSizeLimit() {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        // 46 + 10240 + 5120 = 15406 bytes: the first buffer fits whole and the second is cut in
        // the middle, which gives a short write instead of a refused one. Only the soft limit is
        // lowered, so the process may raise it again without privileges.
        limited.rlim_cur = 46 + kBufferBytes + kBufferBytes / 2;
        if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return false;
        // The result is kept until the old limit is back. The limit holds for the whole process,
        // so returning early here would cut the files of later tests as well.
        const bool delivered = deliver() && deliver();
        setrlimit(RLIMIT_FSIZE, &old);
        return delivered;
    }

    // Data bytes of the finished WAV file, from its header.
    uint32_t dataSize() {
        std::ifstream file(output(), std::ios::binary);
        // The header is 46 bytes long: 12 for RIFF and WAVE, 8 + 18 for the format chunk with a
        // WAVEFORMATEX, and 8 for the name and size of the data chunk. Zeroing it makes a missing
        // file read as size 0.
        char header[46] = {};
        file.read(header, sizeof header);
        uint32_t size = 0;
        // The size is the last four bytes of the header, at 46 - 4 = 42. Copying avoids a
        // misaligned read; the bytes are taken in the machine's own order, which has to be
        // little-endian as in the file.
        std::memcpy(&size, header + 42, 4);
        return size;
    }
};

// The layout was drawn for Tahoma; the font that stands in for it is wider.
TEST_F(Form1Test, NoCaptionIsCutOrRunsUnderAnotherControl) {
    load();
    // Maps a strip of a widget, from left and width pixels wide, to window coordinates. Controls
    // with different parents can be compared only in a common system.
    const auto inWindow = [this](const QWidget* widget, int left, int width) {
        return QRect(widget->mapTo(&form, QPoint(left, 0)), QSize(width, widget->height()));
    };
    std::vector<const QWidget*> controls;
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        // Containers are left out because text inside them would count as running under them. The
        // exact metaobject comparison drops plain QWidget holders but keeps classes derived from
        // QWidget, and the window() test drops popups that are windows of their own.
        if (widget->window() == &form && !widget->inherits("QGroupBox") &&
            !widget->inherits("QStatusBar") && widget->metaObject() != &QWidget::staticMetaObject)
            controls.push_back(widget);
    }
    int checked = 0;
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (label->parentWidget()->inherits("QStatusBar")) continue;  // the bar lays out its own
        // The volume's percentage is at its widest at 100 %.
        const QString widest = label->text().endsWith('%') ? QStringLiteral("100%") : label->text();
        // Rounded up, so that a caption wider than its label by a fraction of a pixel still counts
        // as cut.
        const int advance =
            static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(widest)));
        EXPECT_LE(advance, label->width()) << widest.toStdString();
        // Only the strip the text covers is tested, not the whole label. Right-aligned text of 28
        // pixels in a label of 40 starts at 12; other text is taken to start at the left edge.
        const int left = (label->alignment() & Qt::AlignRight) ? label->width() - advance : 0;
        const QRect text = inWindow(label, left, advance);
        for (const QWidget* other : controls) {
            // A label lies inside its ancestors by design, so an overlap with them says nothing.
            if (other != label && !other->isAncestorOf(label) && !label->isAncestorOf(other)) {
                EXPECT_FALSE(text.intersects(inWindow(other, 0, other->width())))
                    << widest.toStdString() << " runs under a " << other->metaObject()->className();
            }
        }
        ++checked;
    }
    // Guards against a loop that finds no labels and passes without checking. A label added to the
    // window or taken from it changes this number.
    EXPECT_EQ(checked, 8);
}

// --all-controls: both frames below the displays, inside the window, one
// under the other, the status bar at the bottom; the output panel follows
// the frames' state, the effect switches stay usable while recording.
TEST_F(Form1Test, AllControlsShowsEveryFrameInsideTheWindow) {
    form.Form_Load({"--all-controls"});
    EXPECT_FALSE(form.countdownTimer()->isActive());
    QGroupBox* const effects = form.effectBox(0)->parentWidget()->inherits("QGroupBox")
                                   ? static_cast<QGroupBox*>(form.effectBox(0)->parentWidget())
                                   : nullptr;
    ASSERT_NE(effects, nullptr);
    QGroupBox* const panel = form.outputFrame();
    const QRect window = form.rect();
    const auto inWindow = [&](const QWidget* w) {
        return QRect(w->mapTo(&form, QPoint()), w->size());
    };
    const int displaysBottom = inWindow(form.waveformView()).bottom();
    EXPECT_TRUE(window.contains(inWindow(effects)));
    EXPECT_TRUE(window.contains(inWindow(panel)));
    EXPECT_GT(inWindow(effects).top(), displaysBottom);
    EXPECT_LT(inWindow(effects).top() - displaysBottom, 20) << "no empty band";
    EXPECT_GT(inWindow(panel).top(), inWindow(effects).bottom());
    for (QWidget* control : std::initializer_list<QWidget*>{
             form.effectBox(0), form.effectBox(3), form.outputFileBox(), form.sampleRateBox(),
             form.stereoBox(), form.wavFormatBox()}) {
        EXPECT_TRUE(control->isVisibleTo(&form));
        EXPECT_TRUE(window.contains(inWindow(control)));
    }
    const QWidget* status = form.findChild<QStatusBar*>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(inWindow(status).bottom(), window.bottom());
    EXPECT_GT(inWindow(status).top(), inWindow(panel).bottom());

    // The countdown waits for Record; a second press starts at once.
    form.countdownTimer()->stop();
    EXPECT_EQ(form.recordButtonCaption(), "Record");
    form.outputFileBox()->setText(QString::fromStdString(output()));
    form.recordButton()->click();
    EXPECT_EQ(form.recordButtonCaption(), "Record (5)");
    EXPECT_TRUE(form.countdownTimer()->isActive());
    EXPECT_FALSE(form.recorder().IsRecording());
    form.Timer1_Timer();
    EXPECT_EQ(form.recordButtonCaption(), "Record (4)");
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    EXPECT_FALSE(form.countdownTimer()->isActive());
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_FALSE(form.sampleRateBox()->isEnabled());
    EXPECT_TRUE(form.effectBox(0)->isEnabled());
}

// In the default layout the frames still exist but lie below the lower edge of the window. That is
// why other tests can set the rate, the channels and the effects through them without the argument
// for all controls.
TEST_F(Form1Test, TheDefaultLayoutKeepsTheFramesOutOfReach) {
    load();
    EXPECT_EQ(form.size(), QSize(359, 218));
    EXPECT_FALSE(form.effectBox(0)->isVisibleTo(&form));
    EXPECT_FALSE(form.sampleRateBox()->isVisibleTo(&form));
    EXPECT_GT(form.outputFrame()->y(), form.height());
}

// The real program shows its window before it asks the sound server for the
// devices: they are filled once the window has been painted, the countdown
// running from the start as it always did.
TEST_F(Form1Test, DevicesAfterTheFirstPaintAreTheSameListAndTheCountdownRunsMeanwhile) {
    form.setDevicesAfterFirstPaint(true);
    form.Form_Load({});
    EXPECT_EQ(form.deviceList()->count(), 0);
    EXPECT_TRUE(form.countdownTimer()->isActive());
    EXPECT_EQ(form.recordButtonCaption(), "Record (5)");
    form.countdownTimer()->stop();  // its tick would fill them too
    const QDeadlineTimer deadline(30000);
    while (form.deviceList()->count() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(form.deviceList()->count(), 1);
    EXPECT_EQ(form.deviceList()->itemText(0), "Fake input");
    EXPECT_EQ(form.deviceList()->currentIndex(), 0);
    EXPECT_TRUE(messageBox.shown.empty());
}

// A window that is not painted (one that starts minimised) has its devices
// when the countdown first ticks; one that no one can see, at once.
TEST_F(Form1Test, DevicesAfterTheFirstPaintComeAtTheFirstTickWithoutOne) {
    form.setDevicesAfterFirstPaint(true);
    form.Form_Load({});
    form.countdownTimer()->stop();
    tick(1);
    EXPECT_EQ(form.deviceList()->count(), 1);
    EXPECT_EQ(form.recordButtonCaption(), "Record (4)");
    tick(4);
    EXPECT_TRUE(form.recorder().IsRecording());
}

TEST_F(Form1Test, DevicesAfterTheFirstPaintComeAtOnceWhereNoOneSees) {
    messageBox.noOneWatches = true;
    form.setDevicesAfterFirstPaint(true);
    form.Form_Load({});
    EXPECT_EQ(form.deviceList()->count(), 1);
}

TEST_F(Form1Test, CountsDownFromFiveAndStartsRecordingAtZero) {
    load();
    EXPECT_EQ(form.recordButtonCaption(), "Record (5)");
    EXPECT_EQ(form.deviceList()->count(), 1);
    EXPECT_EQ(form.deviceList()->currentIndex(), 0);
    // Four ticks take the caption from 5 to 1 without recording; the fifth, after the loop,
    // reaches zero and starts.
    for (int count = 4; count >= 1; --count) {
        tick(1);
        EXPECT_EQ(form.recordButtonCaption(), QStringLiteral("Record (%1)").arg(count));
        EXPECT_FALSE(form.recorder().IsRecording());
    }
    tick(1);
    EXPECT_TRUE(form.recorder().IsRecording());
    EXPECT_EQ(form.recordButtonCaption(), "Stop recording");
    EXPECT_FALSE(form.countdownTimer()->isActive());
    EXPECT_FALSE(form.inputFrame()->isEnabled());
    EXPECT_FALSE(form.outputFrame()->isEnabled());
    // The device is opened with the default capture format, 44100 Hz stereo, as no setting was
    // touched.
    EXPECT_EQ(waveInput.openedFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(waveInput.openedFormat().nChannels, 2);
    EXPECT_TRUE(messageBox.shown.empty());
}

TEST_F(Form1Test, AClickDuringTheCountdownStartsAtOnceAndEndsTheCountdown) {
    load();
    // The load stopped the timer, so it is started again here; otherwise the check below that the
    // click ends the countdown would hold without the click doing anything.
    form.countdownTimer()->start();
    tick(2);
    EXPECT_EQ(form.recordButtonCaption(), "Record (3)");
    form.recordButton()->click();
    EXPECT_TRUE(form.recorder().IsRecording());
    EXPECT_FALSE(form.countdownTimer()->isActive());
}

// One reason a start is refused, with the settings that cause it and what must be seen. In output
// and rate nullptr leaves the field as loaded, while an empty string empties it. An empty cause
// means that the status bar stays empty.
struct StartRefusal {
    const char* name;
    bool withDevice;
    const char* output;  // nullptr: the default; relative names lie in the test's folder
    const char* rate;    // nullptr: the default
    const char* text;
    int exitStatus;
    const char* cause;  // on the status bar; paths lie in the test's folder
};

// GoogleTest finds this function by the type of its argument and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const StartRefusal& c, std::ostream* os) { *os << c.name; }

class Form1StartRefusedTest : public Form1Test, public testing::WithParamInterface<StartRefusal> {};

// Both ways to start, the countdown's end and a click, are refused with the
// same message, before any device is opened or file written.
TEST_P(Form1StartRefusedTest, EveryStartIsRefusedBeforeAnythingIsOpened) {
    const StartRefusal& c = GetParam();
    if (!c.withDevice) waveInput.deviceNames.clear();
    load();
    if (c.output)
        form.outputFileBox()->setText(*c.output ? QString::fromStdString(dir.file(c.output))
                                                : QString());
    if (c.rate) form.sampleRateBox()->setEditText(c.rate);
    tick(5);
    EXPECT_EQ(form.recordButtonCaption(), "Record (0)");
    form.recordButton()->click();
    EXPECT_EQ(messageBox.texts(), (std::vector<std::string>{c.text, c.text}));
    EXPECT_FALSE(form.recorder().IsRecording());
    EXPECT_TRUE(waveInput.calls.empty()) << waveInput.calls.front();
    EXPECT_FALSE(PosixFile::exists(output()));
    EXPECT_TRUE(form.inputFrame()->isEnabled());
    EXPECT_EQ(form.recordButtonCaption(), "Record (0)");
    EXPECT_EQ(form.exitStatus(), c.exitStatus);
    std::string cause = c.cause;
    const auto at = cause.find("DIR/");
    if (at != std::string::npos) cause.replace(at, 4, dir.file(""));
    EXPECT_EQ(form.statusMessage().toStdString(), cause);
}

const auto kStartRefusals = testing::Values(
    StartRefusal{"NoDevice", false, nullptr, nullptr, "No device selected!", ExitStatus::kNoDevice,
                 ""},
    StartRefusal{"EmptyOutputPath", true, "", nullptr, "Output file missing!",
                 ExitStatus::kStartFailed, ""},
    StartRefusal{"UnwritableOutput", true, "missing/rec.wav", nullptr,
                 "Could not init the encoder!", ExitStatus::kStartFailed,
                 "Could not init the encoder: DIR/missing/rec.wav: No such file or directory"},
    StartRefusal{
        "RateAboveTheRange", true, nullptr, "96001", "Could not init the encoder!",
        ExitStatus::kStartFailed,
        "Could not init the encoder: the sample rate \"96001\" is not one from 1 to 96000 Hz"},
    StartRefusal{"NoRate", true, nullptr, "", "Could not init the encoder!",
                 ExitStatus::kStartFailed,
                 "Could not init the encoder: the sample rate \"\" is not one from 1 to 96000 Hz"});

INSTANTIATE_TEST_SUITE_P(Causes, Form1StartRefusedTest, kStartRefusals,
                         [](const testing::TestParamInfo<StartRefusal>& info) {
                             return std::string(info.param.name);
                         });

// A class of its own gives the suite its own name and instantiation while it takes over the
// parameter type. The tests written for the base class are not run again under it.
class Form1UnattendedStartRefusedTest : public Form1StartRefusedTest {};

// Where no one can answer the box (offscreen), a refused start has nothing to
// wait for: the program ends by itself with the status.
TEST_P(Form1UnattendedStartRefusedTest, EndsTheProgramWithItsStatus) {
    const StartRefusal& c = GetParam();
    messageBox.noOneWatches = true;
    if (!c.withDevice) waveInput.deviceNames.clear();
    load();
    if (c.output)
        form.outputFileBox()->setText(*c.output ? QString::fromStdString(dir.file(c.output))
                                                : QString());
    if (c.rate) form.sampleRateBox()->setEditText(c.rate);
    form.recordButton()->click();
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{c.text});
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_EQ(form.exitStatus(), c.exitStatus);
    EXPECT_EQ(terminated, 0) << "an orderly end, not the error report";
}

INSTANTIATE_TEST_SUITE_P(Causes, Form1UnattendedStartRefusedTest, kStartRefusals,
                         [](const testing::TestParamInfo<StartRefusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Form1Test, WhereNoOneCanAnswerAStartTheDeviceRefusesEndsTheProgram) {
    messageBox.noOneWatches = true;
    // The settings pass every check and the refusal comes only when the device is opened, hence
    // another message than in the table above.
    waveInput.refuseFormat = true;
    load();
    form.recordButton()->click();
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Could not start recording!"});
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kStartFailed);
}

// A second copy recording into the same file, and a format the stream cannot
// make from the rate: the box keeps its words, the status bar and standard
// error say which; a start that then succeeds clears the cause.
TEST_F(Form1Test, AnEncoderThatCannotStartSaysWhy) {
    load();
    const int other =
        PosixFile::open(output(), PosixFile::Access::Write, PosixFile::Disposition::OpenAlways);
    ASSERT_TRUE(PosixFile::lockExclusive(other));
    testing::internal::CaptureStderr();
    form.recordButton()->click();
    const std::string secondCopy =
        "Could not init the encoder: another copy of the program is recording into " + output();
    EXPECT_EQ(form.statusMessage().toStdString(), secondCopy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              AppInfo::baseName() + ": " + secondCopy + "\n");
    PosixFile::close(other);

    WAVEFORMATEX gsm{49, 1, 8000, 1625, 65, 0, 2};
    formatChooser.result = 0;
    formatChooser.record.assign(reinterpret_cast<const uint8_t*>(&gsm),
                                reinterpret_cast<const uint8_t*>(&gsm) + sizeof gsm);
    formatChooser.record.insert(formatChooser.record.end(), {0x40, 0x01});
    formatChooser.formatTag = "GSM 6.10";
    formatChooser.formatText = "8000 Hz, Mono";
    form.cmdSelFmt_Click();
    form.sampleRateBox()->setEditText("44100");
    form.recordButton()->click();
    EXPECT_EQ(form.statusMessage().toStdString(),
              "Could not init the encoder: the format GSM 6.10 - 8000 Hz, Mono cannot be made from "
              "44100 Hz stereo");
    EXPECT_EQ(messageBox.texts(), (std::vector<std::string>{"Could not init the encoder!",
                                                            "Could not init the encoder!"}));

    formatChooser.result = 1;
    form.sampleRateBox()->setEditText("8000");
    form.stereoBox()->setChecked(false);
    form.recordButton()->click();
    EXPECT_TRUE(form.recorder().IsRecording());
    EXPECT_EQ(form.statusMessage(), "");
}

TEST_F(Form1Test, ADeviceWithoutMixerIsReportedAndTheStartGoesThroughTheDefaultInput) {
    // Device 0, the only one in the list, has no mixer. The box appears during the load; it is a
    // warning and does not block the later start.
    mixer.withoutMixer = {0};
    load();
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Couldn't select device!"});
    form.recordButton()->click();
    EXPECT_TRUE(form.recorder().IsRecording());
    // WAVE_MAPPER asks the system for its default input instead of a numbered device.
    EXPECT_EQ(waveInput.openedDevice(), WAVE_MAPPER);
    ASSERT_TRUE(deliver());
    form.recordButton()->click();
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess) << "the recording was made all the same";
}

TEST_F(Form1Test, AFailedStartLeavesStopCaptionAndAClickStartsAgain) {
    waveInput.refuseFormat = true;
    load();
    form.recordButton()->click();
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Could not start recording!"});
    // The caption and the locked input frame already show the recording state although nothing
    // records. What the next click does must therefore depend on the recorder and not on the
    // caption: it starts again.
    EXPECT_EQ(form.recordButtonCaption(), "Stop recording");
    EXPECT_FALSE(form.inputFrame()->isEnabled());
    EXPECT_FALSE(form.recorder().IsRecording());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kStartFailed);

    waveInput.refuseFormat = false;
    form.recordButton()->click();
    EXPECT_TRUE(form.recorder().IsRecording());
    // Still the one box from the failed start; the second start adds none.
    EXPECT_EQ(messageBox.shown.size(), 1u);
}

TEST_F(Form1Test, ClosingDuringTheCountdownEndsWithoutWritingAnything) {
    load();
    tick(2);
    form.close();
    EXPECT_TRUE(form.isUnloaded());
    // The output file is created when a recording starts, not at the load or while counting down,
    // so nothing has to be cleaned up here.
    EXPECT_FALSE(PosixFile::exists(output()));
    EXPECT_FALSE(waveInput.isOpen());
}

TEST_F(Form1Test, ClosingWhileRecordingRunsTheStopSequence) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    ASSERT_TRUE(deliver());
    form.close();
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_FALSE(waveInput.isOpen());
    EXPECT_EQ(form.recordButtonCaption(), "Start recording");
    EXPECT_TRUE(form.inputFrame()->isEnabled());
    // 46 + 2 * 10240 = 20526 bytes in all. The size in the header is checked as well, because it
    // can be right only if the file was finished after the last buffer.
    EXPECT_EQ(PosixFile::length(output()), 46 + 2 * kBufferBytes);
    EXPECT_EQ(dataSize(), 2u * kBufferBytes);
}

TEST_F(Form1Test, TheStopButtonFinishesTheFileConvertsItAndUnloads) {
    bool unloaded = false;
    // The callback tells the owner that the window has unloaded. It is set before the load, so no
    // unload can be missed.
    form.setOnUnloaded([&] { unloaded = true; });
    // Five bytes of an earlier MP3; the check for more than 1000 bytes below can then pass only if
    // the file was written anew.
    wav::write(dir.file("temprecord.mp3"), "stale");
    load();
    form.recordButton()->click();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(deliver(i % 2 ? 3000 : -3000));
    form.recordButton()->click();
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_FALSE(form.isVisible());
    // The window counts as unloaded at once, but the callback may come through the event loop, so
    // pending events are run before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(dataSize(), 20u * kBufferBytes);
    EXPECT_GT(PosixFile::length(dir.file("temprecord.mp3")), 1000) << "the stale file was replaced";
    EXPECT_TRUE(messageBox.shown.empty());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);
}

// The stop converts the recording just made, not an old rec.wav beside the
// program.
TEST_F(Form1Test, TheStopConvertsTheOutputFileJustRecorded) {
    // This is the path load() sets. The test then moves the output to other.wav, so a conversion
    // tied to the name rec.wav would pick up this ten-second take.
    wav::write(dir.file("rec.wav"), wav::stereo16(wav::tone(441000, 440, 44100)));  // an old take
    load();
    form.outputFileBox()->setText(QString::fromStdString(dir.file("other.wav")));
    form.recordButton()->click();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(deliver(i % 2 ? 3000 : -3000));
    form.recordButton()->click();
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(messageBox.shown.empty());
    EXPECT_EQ(PosixFile::length(dir.file("other.wav")), 46 + 20 * kBufferBytes);
    // 20 buffers are 0.58 s; the old take is 10 s.
    const int64_t mp3 = PosixFile::length(dir.file("temprecord.mp3"));
    // The lower bound shows that audio was encoded, the upper one that it was the short new take
    // and not the long old one.
    EXPECT_GT(mp3, 1000);
    EXPECT_LT(mp3, 20000);
}

// The MP3 is made from the audio before the WAV codec: an output in another
// format than 16-bit stereo ends as temprecord.mp3 too, the recording kept.
TEST_F(Form1Test, AMonoOutputEndsAsTheMp3AndIsKept) {
    load();
    form.outputFileBox()->setText(QString::fromStdString(dir.file("other.wav")));
    // 16-bit PCM in mono: 44100 samples of 2 bytes make 88200 bytes a second.
    WAVEFORMATEX mono{1, 1, 44100, 88200, 2, 16, 0};
    formatChooser.result = 0;
    formatChooser.record.assign(reinterpret_cast<const uint8_t*>(&mono),
                                reinterpret_cast<const uint8_t*>(&mono) + sizeof mono);
    // Takes over the format the fake chooser holds, so this must run after the record is filled
    // and before the recording starts.
    form.cmdSelFmt_Click();
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    form.recordButton()->click();
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(messageBox.shown.empty());
    // The device still delivers stereo. Mixing two channels into one halves the data, so 10240
    // captured bytes become 5120 in the file.
    EXPECT_EQ(PosixFile::length(dir.file("other.wav")), 46 + kBufferBytes / 2);
    EXPECT_GT(PosixFile::length(dir.file("temprecord.mp3")), 100);
}

TEST_F(Form1Test, OnlyTheExactArgumentSelectsBatchMode) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"WAV2MP3"}, {"wav2mp3", "x"}, {"wav2mp3x"}}) {
        FakeWaveInput input;
        FakeMixer mixers;
        FakeMessageBox boxes;
        Form1 window{
            {input, mixers, boxes, eventLog, formatChooser, fileDialog, libraryLoader, dir.path()}};
        window.Form_Load(arguments);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.recordButtonCaption(), "Record (5)");
        window.countdownTimer()->stop();
    }
    EXPECT_FALSE(PosixFile::exists(dir.file("tempr.mp3")));
}

// A capture format and the milliseconds one full buffer must add in it: the 5120 samples divided
// by the rate times the channels. At 22050 Hz mono that is 232.2 ms, rounded to 232.
struct ElapsedCase {
    const char* rate;
    bool stereo;
    int32_t perBuffer;
};

class Form1ElapsedTest : public Form1Test, public testing::WithParamInterface<ElapsedCase> {};

TEST_P(Form1ElapsedTest, ElapsedTimeGrowsByTheRoundedBufferDurationPerBuffer) {
    load();
    form.sampleRateBox()->setEditText(GetParam().rate);
    form.stereoBox()->setChecked(GetParam().stereo);
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(deliver());
        // At 96000 Hz stereo a buffer lasts 26.67 ms. Rounding after each buffer gives 27, then
        // 53.67 as 54, then 80.67 as 81, so three buffers show 81 ms and not the exact 80.
        EXPECT_EQ(form.elapsedMS(), i * GetParam().perBuffer);
    }
    EXPECT_EQ(form.samples().size(), size_t(kBufferBytes / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Form1ElapsedTest,
    testing::Values(ElapsedCase{"44100", true, 58}, ElapsedCase{"22050", true, 116},
                    ElapsedCase{"22050", false, 232}, ElapsedCase{"8000", false, 640},
                    // 26.67 ms a buffer: the sum is rounded each time, not cut.
                    ElapsedCase{"96000", true, 27}, ElapsedCase{"11025", false, 464}));

// At 11025 Hz mono a buffer lasts 464.4 ms; a short one of six samples adds
// 0.54 ms, which the rounded sum shows.
TEST_F(Form1Test, AShortBufferAddsItsRoundedDuration) {
    load();
    form.sampleRateBox()->setEditText("11025");
    form.stereoBox()->setChecked(false);
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    std::vector<int16_t> buffer(kBufferBytes / 2, 0);
    // The length is in bytes, so 12 means six samples. The vector keeps its full size, and only
    // the length may count towards the duration.
    int32_t length = 12;
    // Calls the handler directly, because the fake input's deliveries here are full buffers. The
    // total was 464 ms, and 464 + 0.54 rounds to 465.
    form.clsRecorder_GotData(buffer, length);
    EXPECT_EQ(form.elapsedMS(), 465);
}

TEST_F(Form1Test, ABufferWhileNotRecordingOnlyReplacesTheSampleBlock) {
    load();
    // Before the first buffer the display has 1024 silent samples to draw, so its ticks work from
    // the start.
    EXPECT_EQ(form.samples(), std::vector<int16_t>(1024, 0));
    std::vector<int16_t> buffer(kBufferBytes / 2, 7);
    int32_t length = kBufferBytes;
    // The handler runs without a recording: the block for the display is exchanged, but no time is
    // added and nothing is encoded.
    form.clsRecorder_GotData(buffer, length);
    EXPECT_EQ(form.samples(), buffer);
    EXPECT_EQ(form.elapsedMS(), 0);
    EXPECT_FALSE(PosixFile::exists(output()));
}

TEST_F(Form1Test, AShortWriteStopsTheRecordingThenShowsTheWriteError) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    // Both flags start with the wrong answer, so the test also fails if the box never appears.
    bool recordingWhenShown = true;
    bool visibleWhenShown = true;
    // Looks at the state at the moment the box opens. The device must be closed and the window
    // hidden by then, since a real box would hold up everything after it until it is answered.
    messageBox.onShow = [&](const FakeMessageBox::Shown&) {
        recordingWhenShown = waveInput.isOpen();
        visibleWhenShown = form.isVisible();
    };
    // The delivery itself succeeds; it is the encoder's write behind it that comes up short.
    ASSERT_TRUE(deliverTwoPastAFileSizeLimit());

    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Write error (no disk space left?)!"});
    EXPECT_FALSE(recordingWhenShown);
    EXPECT_FALSE(visibleWhenShown);
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kWriteError);
    EXPECT_EQ(PosixFile::length(output()), 46 + kBufferBytes + kBufferBytes / 2);
    // The header must tell the 15360 bytes that reached the disk, not the 20480 that were
    // delivered, or a player would look for data past the end of the file.
    EXPECT_EQ(dataSize(), uint32_t(kBufferBytes + kBufferBytes / 2));
}

// A write error ends the recording; the MP3 step then fails as well (here its
// temporary name is taken by a folder). The write error came first: it is the
// status, and no MP3 is left.
TEST_F(Form1Test, AWriteErrorStaysTheStatusWhenTheMp3StepThenFails) {
    ASSERT_EQ(::mkdir(dir.file("temprecord.mp3.part").c_str(), 0755), 0);
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliverTwoPastAFileSizeLimit());
    EXPECT_FALSE(form.recorder().IsRecording());
    EXPECT_EQ(terminated, ExitStatus::kWriteError);
    ASSERT_FALSE(messageBox.shown.empty());
    EXPECT_NE(messageBox.shown.back().text.find("29872"), std::string::npos)
        << messageBox.shown.back().text;
    EXPECT_FALSE(PosixFile::exists(dir.file("temprecord.mp3")));
    EXPECT_EQ(dataSize(), uint32_t(kBufferBytes + kBufferBytes / 2));
}

// A take a killed run left in rec.wav is moved aside before the new one
// starts, and the event log and standard error say where.
TEST_F(Form1Test, ATakeLeftByAKilledRunIsKeptAndNamed) {
    const std::string take = wav::stereo16(wav::tone(4410, 440, 44100));
    wav::write(output(), take);
    wav::write(output() + ".recording", "");
    load();
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    ASSERT_EQ(eventLog.errors.size(), 1u);
    const std::string prefix =
        "kept the unfinished recording of an earlier run as " + dir.file("rec-");
    ASSERT_EQ(eventLog.errors[0].substr(0, prefix.size()), prefix);
    const std::string kept = eventLog.errors[0].substr(prefix.size() - dir.file("rec-").size());
    EXPECT_EQ(wav::read(kept), take);
    ASSERT_TRUE(deliver());
    form.recordButton()->click();
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);
    EXPECT_FALSE(PosixFile::exists(output() + ".recording"));
}

// Another copy of the program in the same folder, with fakes of its own.
struct OtherCopy {
    explicit OtherCopy(const std::string& folder)
        : form({waveInput, mixer, messageBox, eventLog, formatChooser, fileDialog, libraryLoader,
                folder}) {
        formatChooser.result = 1;
        form.setTerminate([this](int exitCode) { terminated = exitCode; });
    }
    // Loads the window and starts a take into output at once.
    void record(const std::string& output) {
        form.Form_Load({});
        form.countdownTimer()->stop();
        form.outputFileBox()->setText(QString::fromStdString(output));
        form.recordButton()->click();
    }
    FakeWaveInput waveInput;
    FakeMixer mixer;
    FakeMessageBox messageBox;
    FakeEventLog eventLog;
    FakeFormatChooser formatChooser;
    FakeFileDialog fileDialog;
    DlLibraryLoader libraryLoader;
    int terminated = 0;
    Form1 form;
};

// Files of the folder whose names start with prefix, but for the plain name.
std::vector<std::string> datedFiles(const TempDir& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix + "-", 0) == 0) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The next take moves the last one aside, its WAV and MP3 together under one
// dated name and byte for byte; rec.wav and temprecord.mp3 are the new take.
TEST_F(Form1Test, TheNextTakeKeepsTheLastOneWithItsMp3UnderOneDatedName) {
    load();
    form.recordButton()->click();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(deliver(i % 2 ? 3000 : -3000));
    form.recordButton()->click();
    QCoreApplication::processEvents();
    const std::string firstWav = wav::read(output());
    const std::string firstMp3 = wav::read(dir.file("temprecord.mp3"));
    ASSERT_GT(firstMp3.size(), 1000u);

    OtherCopy next(dir.path());
    next.record(output());
    ASSERT_TRUE(next.form.recorder().IsRecording());
    const auto wavs = datedFiles(dir, "rec");
    const auto mp3s = datedFiles(dir, "temprecord");
    ASSERT_EQ(wavs.size(), 1u);
    ASSERT_EQ(mp3s.size(), 1u);
    EXPECT_EQ(wav::read(wavs[0]), firstWav);
    EXPECT_EQ(wav::read(mp3s[0]), firstMp3);
    // rec-STAMP.wav and temprecord-STAMP.mp3
    const std::string wavName = std::filesystem::path(wavs[0]).stem().string();
    const std::string mp3Name = std::filesystem::path(mp3s[0]).stem().string();
    EXPECT_EQ(wavName.substr(3), mp3Name.substr(10)) << "one stamp for the pair";
    EXPECT_TRUE(next.eventLog.errors.empty()) << "a finished take is no unfinished one";
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(next.waveInput.deliverBuffer(std::vector<int16_t>(kBufferBytes / 2, 500)));
    next.form.recordButton()->click();
    EXPECT_EQ(next.form.exitStatus(), ExitStatus::kSuccess);
    EXPECT_TRUE(next.messageBox.shown.empty());
    EXPECT_EQ(PosixFile::length(output()), 46 + 40 * kBufferBytes);
    EXPECT_EQ(decoders::mpg123(dir.file("temprecord.mp3")).frames(), 40u * kBufferBytes / 4);
    EXPECT_EQ(wav::read(mp3s[0]), firstMp3);
}

// A second copy that would convert into the same temprecord.mp3 is refused at
// its start, whatever WAV it records, and says why; the first copy's MP3
// holds its own take whole.
TEST_F(Form1Test, ASecondCopyRecordingAnotherWavInTheFolderIsRefusedAtItsStart) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliver(2000));
    OtherCopy second(dir.path());
    second.record(dir.file("other.wav"));
    EXPECT_FALSE(second.form.recorder().IsRecording());
    ASSERT_EQ(second.messageBox.texts(), std::vector<std::string>{"Could not init the encoder!"});
    EXPECT_EQ(second.form.statusMessage().toStdString(),
              "Could not init the encoder: another copy of the program is recording into " +
                  dir.file("temprecord.mp3"));
    EXPECT_EQ(second.form.exitStatus(), ExitStatus::kStartFailed);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(deliver(i % 2 ? 3000 : -3000));
    form.recordButton()->click();
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);
    EXPECT_EQ(PosixFile::length(output()), 46 + 10 * kBufferBytes);
    const decoders::Decoded mp3 = decoders::mpg123(dir.file("temprecord.mp3"));
    EXPECT_EQ(mp3.status, 0) << mp3.messages;
    EXPECT_EQ(mp3.frames(), 10u * kBufferBytes / 4);
}

// Past the largest file (a small one here) the take goes on without a gap in
// continuation files; the status bar counts the whole take, and
// temprecord.mp3 holds all of it.
TEST_F(Form1Test, ATakePastTheLargestFileGoesOnInContinuationFilesAndTheMp3HoldsItAll) {
    load();
    form.wavEncoder().setMaxFileSize(46 + 3 * kBufferBytes);
    form.recordButton()->click();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(deliver(static_cast<int16_t>(i * 100 - 500)));
    form.tmrVis_Timer();
    EXPECT_EQ(form.fileSizePanel(), QStringLiteral("Filesize: ") +
                                        StatusFormat::FormatFileSize(4 * 46 + 10 * kBufferBytes));
    form.recordButton()->click();
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);
    EXPECT_TRUE(messageBox.shown.empty());
    const std::string parts[] = {output(), dir.file("rec.wav.002.wav"), dir.file("rec.wav.003.wav"),
                                 dir.file("rec.wav.004.wav")};
    const int buffers[] = {3, 3, 3, 1};
    int delivered = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string bytes = wav::read(parts[i]);
        ASSERT_EQ(bytes.size(), size_t(46 + buffers[i] * kBufferBytes)) << parts[i];
        for (int b = 0; b < buffers[i]; ++b, ++delivered) {
            int16_t first = 0;
            std::memcpy(&first, bytes.data() + 46 + b * kBufferBytes, 2);
            EXPECT_EQ(first, delivered * 100 - 500) << parts[i] << " buffer " << b;
        }
    }
    EXPECT_FALSE(PosixFile::exists(dir.file("rec.wav.005.wav")));
    const decoders::Decoded mp3 = decoders::mpg123(dir.file("temprecord.mp3"));
    EXPECT_EQ(mp3.messages, "");
    EXPECT_EQ(mp3.frames(), 10u * kBufferBytes / 4);
}

// A write error says which it was, beside the box's text: the system's error
// and the file, in the status bar.
TEST_F(Form1Test, AWriteErrorNamesTheSystemsCause) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliverTwoPastAFileSizeLimit());
    EXPECT_EQ(form.exitStatus(), ExitStatus::kWriteError);
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Write error (no disk space left?)!"});
    EXPECT_EQ(form.statusMessage().toStdString(),
              "Write error (no disk space left?): " + output() + ": " + std::strerror(EFBIG));
}

TEST_F(Form1Test, DisplayTicksShowFileSizeAndLengthWhileRecordingAndZeroTextsOtherwise) {
    load();
    form.tmrVis_Timer();
    EXPECT_EQ(form.fileSizePanel(), "Filesize: 0 Bytes");
    EXPECT_EQ(form.lengthPanel(), "Length: 0:00");
    form.recordButton()->click();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(deliver());
    form.tmrVis_Timer();
    EXPECT_EQ(form.fileSizePanel(), "Filesize: 200 KB");  // 46 + 20 * 10240 bytes
    EXPECT_EQ(form.lengthPanel(), "Length: 0:01");        // 20 * 58 ms
}

TEST_F(Form1Test, FileSizesPast2GiBShowInTheStatusBar) {
    load();
    form.recordButton()->click();
    // One buffer makes sure that the output exists and is being recorded before its size is
    // changed.
    ASSERT_TRUE(deliver());
    // The file grows sparsely under the encoder: no disk is used.
    for (const auto& [bytes, text] : {std::pair{2254857830LL, "Filesize: 2.1 GB"},
                                      std::pair{4294967295LL, "Filesize: 4.0 GB"}}) {
        // The first size is 2.1 * 2^30, beyond a signed 32-bit number; the second is 2^32 - 1, the
        // largest unsigned one, and rounds to 4.0. A size kept in 32 signed bits would turn
        // negative for both.
        ASSERT_EQ(truncate(output().c_str(), bytes), 0);
        form.tmrVis_Timer();
        EXPECT_EQ(form.fileSizePanel(), text);
    }
}

// A recording never starts behind one of the window's dialogs (the format
// chooser among them): the countdown waits until the dialog is closed.
TEST_F(Form1Test, TheCountdownWaitsWhileADialogOfTheWindowIsOpen) {
    load();
    form.show();
    QDialog dialog(&form);
    // The dialog is modal and shown without exec(), so the test keeps control and can tick while
    // it is open.
    dialog.setModal(true);
    dialog.show();
    // Eight ticks are more than the five a countdown needs, yet the caption must stay at 5:
    // blocked ticks are dropped and not made up later.
    tick(8);
    EXPECT_FALSE(form.recorder().IsRecording());
    EXPECT_EQ(form.recordButtonCaption(), "Record (5)");
    EXPECT_FALSE(PosixFile::exists(output()));
    dialog.hide();
    tick(5);
    EXPECT_TRUE(form.recorder().IsRecording());
}

TEST_F(Form1Test, InMonoBothMetersShowTheWholeBlock) {
    load();
    ASSERT_TRUE(showWindow());
    form.stereoBox()->setChecked(false);
    form.recordButton()->click();
    std::vector<int16_t> block(kBufferBytes / 2, 100);
    block[1] = 16000;  // an odd index: the right channel, were it stereo
    ASSERT_TRUE(waveInput.deliverBuffer(block));
    form.tmrVis_Timer();
    const QImage left = form.leftMeter()->surface().image();
    EXPECT_EQ(left, form.rightMeter()->surface().image());
    EXPECT_NE(form.leftMeter()->surface().pixel(40, 4), form.leftMeter()->surface().backColor());
}

TEST_F(Form1Test, ThreeFullScaleTicksGiveFullWidthRedBars) {
    load();
    ASSERT_TRUE(showWindow());
    form.recordButton()->click();
    ASSERT_TRUE(deliver(-32768));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    for (PictureBox* meter : {form.leftMeter(), form.rightMeter()}) {
        const DrawSurface& surface = meter->surface();
        EXPECT_EQ(surface.width(), 250);
        for (int x : {0, 125, surface.width() - 1})
            EXPECT_EQ(surface.pixel(x, surface.height() / 2), 255) << x;
    }
}

TEST_F(Form1Test, InStereoTheLeftMeterShowsTheLeftChannelAndTheRightMeterTheRight) {
    load();
    ASSERT_TRUE(showWindow());
    form.recordButton()->click();
    std::vector<int16_t> block(kBufferBytes / 2);
    for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = 24576;      // left: three quarters of full scale
        block[i + 1] = -4096;  // right: an eighth
    }
    ASSERT_TRUE(waveInput.deliverBuffer(block));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    EXPECT_NEAR(barWidth(form.leftMeter()), form.leftMeter()->width() * 3 / 4, 2);
    EXPECT_NEAR(barWidth(form.rightMeter()), form.rightMeter()->width() / 8, 2);
}

// Buffers come faster than the display draws where a sound server wakes the
// reader late: a loud one followed by quiet ones before the tick still shows.
TEST_F(Form1Test, TheMetersShowThePeakOfEveryBufferSinceTheLastTick) {
    load();
    ASSERT_TRUE(showWindow());
    form.recordButton()->click();
    form.tmrVis_Timer();
    ASSERT_TRUE(deliver(24576));  // three quarters of full scale
    ASSERT_TRUE(deliver(100));
    ASSERT_TRUE(deliver(100));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    EXPECT_NEAR(barWidth(form.leftMeter()), form.leftMeter()->width() * 3 / 4, 2);
    EXPECT_NEAR(barWidth(form.rightMeter()), form.rightMeter()->width() * 3 / 4, 2);
}

// Where no one can see the window nothing is painted or drawn; the recording
// and its texts go on.
TEST_F(Form1Test, UnattendedTheWindowDrawsNothingAndTheRecordingGoesOn) {
    messageBox.noOneWatches = true;
    load();
    EXPECT_FALSE(form.updatesEnabled());
    form.recordButton()->click();
    const QImage meter = form.leftMeter()->surface().image();
    const QImage wave = form.waveformView()->surface().image();
    ASSERT_TRUE(deliver(-32768));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    EXPECT_EQ(form.leftMeter()->surface().image(), meter);
    EXPECT_EQ(form.waveformView()->surface().image(), wave);
    EXPECT_EQ(form.fileSizePanel(), "Filesize: 10 KB");
}

// A tick between two buffers leaves the waveform and a steady meter as they
// are; a new buffer draws the waveform again and the meters follow its level.
TEST_F(Form1Test, TicksBetweenBuffersKeepWhatTheDisplaysShow) {
    load();
    ASSERT_TRUE(showWindow());
    form.recordButton()->click();
    ASSERT_TRUE(deliver(-32768));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    const QImage meter = form.leftMeter()->surface().image();
    const QImage wave = form.waveformView()->surface().image();
    form.tmrVis_Timer();
    EXPECT_EQ(form.leftMeter()->surface().image(), meter);
    EXPECT_EQ(form.waveformView()->surface().image(), wave);
    ASSERT_TRUE(deliver(100));
    form.tmrVis_Timer();
    EXPECT_NE(form.waveformView()->surface().image(), wave);
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    EXPECT_LT(barWidth(form.leftMeter()), form.leftMeter()->width() / 8);
}

// A window no one can see (minimized, on another desktop) draws nothing; the
// first tick once it can be seen again draws what came meanwhile.
TEST_F(Form1Test, AWindowNoOneCanSeeDrawsNothingUntilItCanBeSeenAgain) {
    load();
    ASSERT_TRUE(showWindow());
    form.recordButton()->click();
    ASSERT_TRUE(deliver(100));
    form.tmrVis_Timer();
    const QImage quietWave = form.waveformView()->surface().image();
    ASSERT_TRUE(deliver(-32768));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    const QImage loudWave = form.waveformView()->surface().image();
    const QImage loudMeter = form.leftMeter()->surface().image();
    const QImage loudSpectrum = form.spectrumView()->surface().image();
    ASSERT_NE(loudWave, quietWave);

    form.hide();
    ASSERT_TRUE(runEventsUntil([this] { return !form.windowHandle()->isExposed(); }, 30000));
    ASSERT_TRUE(deliver(100));
    for (int i = 0; i < 3; ++i) form.tmrVis_Timer();
    EXPECT_EQ(form.waveformView()->surface().image(), loudWave);
    EXPECT_EQ(form.leftMeter()->surface().image(), loudMeter);
    EXPECT_EQ(form.spectrumView()->surface().image(), loudSpectrum);

    ASSERT_TRUE(showWindow());
    form.tmrVis_Timer();
    EXPECT_EQ(form.waveformView()->surface().image(), quietWave);
    EXPECT_LT(barWidth(form.leftMeter()), form.leftMeter()->width() / 8);
    EXPECT_NE(form.spectrumView()->surface().image(), loudSpectrum);
}

// Input lines and volume.

class Form1MixerTest : public Form1Test {
  protected:
    Form1MixerTest() {
        mixer.setRecordingLines({{"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                                 {"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                                 {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}},
                                1);
        // The two lines get different volumes, one value per channel, so a slider that follows the
        // wrong line is noticed.
        mixer.line("Microphone").volume = {65535, 65535};
        mixer.line("Line In").volume = {32767, 32767};
    }
};

TEST_F(Form1MixerTest, StartUpListsTheLinesSelectsTheCurrentOneAndTakesItsVolume) {
    load();
    ASSERT_EQ(form.lineList()->count(), 3);
    EXPECT_EQ(form.lineList()->itemText(2), "CD");
    EXPECT_EQ(form.lineList()->currentIndex(), 1);
    EXPECT_EQ(form.volumeSlider()->value(), 32767);
    EXPECT_EQ(form.volumePercent()->text(), "49%");
    EXPECT_EQ(form.recorder().SelectedMixerLine(), 1);
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>{32767, 32767}))
        << "written back unchanged";
    EXPECT_TRUE(messageBox.shown.empty());
}

TEST_F(Form1MixerTest, ChoosingALineMovesTheSliderToItsVolume) {
    load();
    form.lineList()->setCurrentIndex(0);
    // Setting the index only moves the selection; the handler called here does what a user's
    // choice from the list would set off.
    form.cboRecLine_Click();
    EXPECT_EQ(form.recorder().SelectedMixerLine(), 0);
    EXPECT_EQ(form.volumeSlider()->value(), 65535);
    EXPECT_EQ(form.volumePercent()->text(), "100%");
    form.volumeSlider()->setValue(0);
    EXPECT_EQ(form.volumePercent()->text(), "0%");
    // Moving the slider writes straight to the mixer, the same value to both channels of the
    // selected line.
    EXPECT_EQ(mixer.line("Microphone").volume, (std::vector<uint32_t>{0, 0}));
}

TEST_F(Form1MixerTest, ARefusedLineSelectionIsReportedAndTheVolumeStillFollows) {
    mixer.destinations[1].hasMux = false;
    load();
    EXPECT_EQ(messageBox.texts(), std::vector<std::string>{"Couldn't select mixer line!"});
    EXPECT_EQ(form.lineList()->currentIndex(), 2)
        << "without a selection control the last line feeds";
}

TEST_F(Form1MixerTest, LineAndVolumeStayUsableWhileRecordingButTheDeviceDoesNot) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(form.recorder().IsRecording());
    EXPECT_TRUE(form.lineList()->isEnabled());
    EXPECT_TRUE(form.volumeSlider()->isEnabled());
    // The line and its volume may change in the middle of a take, but the open device cannot be
    // exchanged, so only its list is locked.
    EXPECT_FALSE(form.deviceList()->isEnabled());
}

// A start from a line switched off is told in the status bar and the event
// log, and goes on with the line left switched off; a muted line that does
// not record is no concern of the take.
TEST_F(Form1MixerTest, AStartFromAMutedLineIsToldAndTheLineStaysMuted) {
    const struct {
        const char* muted;
        bool told;
    } cases[] = {{"Line In", true}, {"Microphone", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.muted);
        // Each case needs its own window and its own mixer state, so a complete harness is built
        // here and the fixture's stays unused. The lines after the loop over the names repeat what
        // load() does for it.
        Form1Harness rig;
        rig.mixer.setRecordingLines({{"Microphone"}, {"Line In"}}, 1);
        for (const char* name : {"Microphone", "Line In"}) {
            rig.mixer.line(name).hasMute = true;
            rig.mixer.line(name).muted = std::string(name) == c.muted;
        }
        rig.form.Form_Load({});
        rig.form.countdownTimer()->stop();
        rig.form.outputFileBox()->setText(QString::fromStdString(rig.dir.file("rec.wav")));
        // The load may write to the mixer, for example the volume. Clearing the list leaves only
        // the calls made from the start of the recording on.
        rig.mixer.calls.clear();
        EXPECT_EQ(rig.form.inputPanel(), "");
        rig.form.recordButton()->click();
        ASSERT_TRUE(rig.form.recorder().IsRecording());
        EXPECT_EQ(rig.form.inputPanel(), c.told ? "Input muted" : "");
        EXPECT_EQ(rig.eventLog.errors,
                  c.told ? std::vector<std::string>{"Input muted: the line \"Line In\" is switched "
                                                    "off in the mixer; the recording goes on"}
                         : std::vector<std::string>{});
        EXPECT_TRUE(rig.messageBox.shown.empty());
        EXPECT_TRUE(rig.waveInput.deliverBuffer(std::vector<int16_t>(kBufferBytes / 2, 0)));
        EXPECT_TRUE(rig.form.recorder().IsRecording());
        // rfind with position 0 tests for a prefix: 0 means that the call begins with those words.
        // None may, because the recording must not switch the line on by itself.
        for (const std::string& call : rig.mixer.calls)
            EXPECT_NE(call.rfind("mixer set", 0), 0u) << call;
        EXPECT_EQ(rig.mixer.line("Line In").muted, std::string(c.muted) == "Line In");
    }
}

// Effects in the capture path.

TEST_F(Form1Test, TheAmplifierChangesWhatIsWritten) {
    load();
    // The third effect switch is the amplifier, as the changed sample below shows.
    form.effectBox(2)->setChecked(true);
    form.recordButton()->click();
    ASSERT_TRUE(deliver(20000));
    // Closing stops the recording and finishes the file, so the data is on the disk before it is
    // read.
    form.close();
    std::ifstream file(output(), std::ios::binary);
    // Skips the header, so the next two bytes are the first sample of the left channel.
    file.seekg(46);
    int16_t first = 0;
    file.read(reinterpret_cast<char*>(&first), 2);
    // 20000 times 1.41254, a gain of 3 dB, is 28250.75, which rounds to 28251.
    EXPECT_EQ(first, 28251);
    // The block kept for the display holds the same changed value, so the meters show what is
    // written and not what came from the device.
    EXPECT_EQ(form.samples()[0], 28251);
}

TEST_F(Form1Test, EachStartGivesTheEffectsTheCaptureFormat) {
    load();
    EXPECT_EQ(form.effects().SampleRate(), 44100);
    EXPECT_EQ(form.effects().Channels(), 2);
    form.sampleRateBox()->setEditText("8000");
    form.stereoBox()->setChecked(false);
    // The start must hand the current rate and channels to the effects; otherwise they would go on
    // working with the 44100 Hz stereo they had after the load.
    form.recordButton()->click();
    EXPECT_EQ(form.effects().SampleRate(), 8000);
    EXPECT_EQ(form.effects().Channels(), 1);
}

TEST_F(Form1Test, EffectSwitchesSetAndClearTheirBits) {
    load();
    form.effectBox(0)->setChecked(true);
    form.effectBox(2)->setChecked(true);
    // The switch's index is its bit: 0 gives 1 and 2 gives 4, together 5. Clearing the first must
    // leave the other bit alone.
    EXPECT_EQ(form.effects().EffectsUsed(), 5);
    form.effectBox(0)->setChecked(false);
    EXPECT_EQ(form.effects().EffectsUsed(), 4);
}

// Output settings.

void typeInto(QWidget* widget, const QString& character, int key) {
    // The event goes to the widget directly and is handled before the call returns, so no focus is
    // needed. sendEvent does not take ownership, which is why the event may live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
    QCoreApplication::sendEvent(widget, &press);
}

TEST_F(Form1Test, TheRateBoxTakesFiveDigitsBackspaceAlwaysAndLettersNever) {
    load();
    QLineEdit* box = form.sampleRateBox()->lineEdit();
    box->clear();
    // The same key code is sent for all the digits, as the box goes by the character. The sixth
    // digit meets a full box and is dropped.
    for (const char* digit : {"4", "4", "1", "0", "0", "7"}) typeInto(box, digit, Qt::Key_0);
    EXPECT_EQ(box->text(), "44100");
    // Backspace has to pass although the box is full, or a wrong digit could not be corrected.
    typeInto(box, "\b", Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "4410");
    typeInto(box, "x", Qt::Key_X);
    EXPECT_EQ(box->text(), "4410");
    typeInto(box, "5", Qt::Key_5);
    EXPECT_EQ(box->text(), "44105");
}

// The name picked in the dialog and the path that must end up in the output box.
struct BrowseCase {
    const char* chosen;
    const char* expected;
};

class Form1BrowseTest : public Form1Test, public testing::WithParamInterface<BrowseCase> {};

TEST_P(Form1BrowseTest, TheChosenNameEndsInDotWav) {
    load();
    // The fake dialog returns this name as it stands, so the ending has to be supplied by the
    // window.
    fileDialog.answer = GetParam().chosen;
    form.cmdBrowse_Click();
    EXPECT_EQ(form.outputFileBox()->text().toStdString(), GetParam().expected);
    EXPECT_EQ(fileDialog.filters, std::vector<std::string>{"Wave ACM Encoder (*.wav)"});
    EXPECT_EQ(fileDialog.extensions, std::vector<std::string>{"wav"});
}

// The ending is compared without regard to case, so TAKE.WAV stays as it is. The ending .wave is
// not .wav and gets one added.
INSTANTIATE_TEST_SUITE_P(Names, Form1BrowseTest,
                         testing::Values(BrowseCase{"/tmp/take", "/tmp/take.wav"},
                                         BrowseCase{"/tmp/TAKE.WAV", "/tmp/TAKE.WAV"},
                                         BrowseCase{"/tmp/take.wave", "/tmp/take.wave.wav"},
                                         BrowseCase{"/tmp/take.wav", "/tmp/take.wav"}));

TEST_F(Form1Test, CancellingTheFileDialogKeepsTheOutputPath) {
    load();
    // No answer was set, which the fake dialog treats as cancelled.
    form.cmdBrowse_Click();
    EXPECT_EQ(form.outputFileBox()->text().toStdString(), output());
}

// The dialog opens where the take would go, its name filled in.
TEST_F(Form1Test, TheFileDialogStartsFromTheOutputFile) {
    load();
    form.cmdBrowse_Click();
    fileDialog.answer = dir.file("other.wav");
    form.cmdBrowse_Click();
    form.cmdBrowse_Click();
    EXPECT_EQ(fileDialog.currents,
              (std::vector<std::string>{output(), output(), dir.file("other.wav")}));
}

TEST_F(Form1Test, AFormatTextLongerThanItsBoxShowsItsStart) {
    load();
    formatChooser.result = 0;
    WAVEFORMATEX adpcm{2, 2, 44100, 44359, 2048, 4, 0};
    formatChooser.record.assign(reinterpret_cast<const uint8_t*>(&adpcm),
                                reinterpret_cast<const uint8_t*>(&adpcm) + sizeof adpcm);
    formatChooser.formatTag = "Microsoft ADPCM";
    formatChooser.formatText = "44100 Hz, 4 Bit, Stereo";
    form.cmdSelFmt_Click();
    EXPECT_EQ(form.wavFormatBox()->text(), "Microsoft ADPCM - 44100 Hz, 4 Bit, Stereo");
    // Qt puts the cursor at the end after setText and scrolls a long text to it; with the cursor
    // at 0 the name of the format stays in view.
    EXPECT_EQ(form.wavFormatBox()->cursorPosition(), 0);
}

TEST_F(Form1Test, TheFormatBoxShowsTheChosenFormatAndFollowsRateAndChannels) {
    load();
    EXPECT_EQ(form.wavFormatBox()->text(), "PCM - 44.1 kHz 16 Bit Stereo");
    // Start-up fills in the default format by itself; a dialog at that point would also hold up
    // the countdown.
    EXPECT_TRUE(formatChooser.requests.empty()) << "start-up opens no dialog";

    WAVEFORMATEX mono{1, 1, 22050, 44100, 2, 16, 0};
    formatChooser.result = 0;
    formatChooser.record.assign(reinterpret_cast<const uint8_t*>(&mono),
                                reinterpret_cast<const uint8_t*>(&mono) + sizeof mono);
    formatChooser.formatTag = "PCM";
    formatChooser.formatText = "22050 Hz, 16 Bit, Mono";
    form.sampleRateBox()->setCurrentIndex(1);  // 22050, as picked from the list
    // The handler opens the chooser. The single request counted below shows that setting the index
    // alone did not open one already.
    form.cboSamplerate_Click();
    ASSERT_EQ(formatChooser.requests.size(), 1u);
    EXPECT_EQ(formatChooser.requests[0].title, "Select WAV output format");
    EXPECT_EQ(formatChooser.requests[0].enumFormat.nSamplesPerSec, 22050u);
    // The chooser is offered the capture format, still stereo. The mono it answers with is the
    // output format, so the two may differ.
    EXPECT_EQ(formatChooser.requests[0].enumFormat.nChannels, 2);
    EXPECT_EQ(form.wavFormatBox()->text(), "PCM - 22050 Hz, 16 Bit, Mono");
    EXPECT_EQ(form.effects().SampleRate(), 22050);

    // Here the change of the box is enough to open the chooser a second time; no handler is called
    // by hand.
    form.stereoBox()->setChecked(false);
    ASSERT_EQ(formatChooser.requests.size(), 2u);
    EXPECT_EQ(formatChooser.requests[1].enumFormat.nChannels, 1);
    EXPECT_EQ(form.effects().Channels(), 1);
}

}  // namespace

// What the device gave before it failed part-way through a buffer is in
// the finished file, and the loss is told as for any lost device.
TEST_F(Form1Test, ADeviceLostPartWayThroughABufferKeepsThePartInTheFile) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    // 1000 samples are 2000 bytes, far less than a buffer. They arrive together with the failure
    // and must be written before the file is finished: 10240 + 2000 = 12240 bytes.
    ASSERT_TRUE(waveInput.failCaptureAfter(std::vector<int16_t>(1000, 1000)));
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_EQ(dataSize(), kBufferBytes + 2000u);
    ASSERT_EQ(messageBox.shown.size(), 1u);
    EXPECT_EQ(messageBox.shown[0].text, "Recording device lost!");
    EXPECT_EQ(form.exitStatus(), ExitStatus::kDeviceLost);
}

// The device goes away, then the MP3 step fails (its temporary name is taken
// by a folder): the loss came first and stays the status.
TEST_F(Form1Test, ALostDeviceStaysTheStatusWhenTheMp3StepThenFails) {
    ASSERT_EQ(::mkdir(dir.file("temprecord.mp3.part").c_str(), 0755), 0);
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    ASSERT_TRUE(waveInput.failCapture());
    EXPECT_FALSE(form.recorder().IsRecording());
    EXPECT_EQ(terminated, ExitStatus::kDeviceLost);
    ASSERT_FALSE(messageBox.shown.empty());
    EXPECT_NE(messageBox.shown.back().text.find("29872"), std::string::npos)
        << messageBox.shown.back().text;
    EXPECT_FALSE(PosixFile::exists(dir.file("temprecord.mp3")));
    EXPECT_EQ(dataSize(), uint32_t(kBufferBytes));
}

TEST_F(Form1Test, ADeviceThatGoesAwayEndsTheRecordingAsTheStopButtonWouldAndIsTold) {
    load();
    form.recordButton()->click();
    ASSERT_TRUE(deliver());
    ASSERT_TRUE(deliver());
    // Both flags start with the wrong answer, so a box that never opens fails the test too.
    bool visibleWhenShown = true;
    bool convertedWhenShown = false;
    // By the time the warning opens, the window must be hidden and the MP3 written; a user who
    // leaves the box unanswered then loses nothing of the take.
    messageBox.onShow = [&](const FakeMessageBox::Shown&) {
        visibleWhenShown = form.isVisible();
        convertedWhenShown = PosixFile::length(dir.file("temprecord.mp3")) > 0;
    };
    ASSERT_TRUE(waveInput.failCapture());
    EXPECT_TRUE(form.isUnloaded());
    EXPECT_FALSE(waveInput.isOpen());
    EXPECT_EQ(dataSize(), 2u * kBufferBytes);
    ASSERT_EQ(messageBox.shown.size(), 1u);
    // A warning and not an error: the take up to the loss is complete and converted, and only the
    // exit status tells the loss to the caller.
    EXPECT_EQ(messageBox.shown[0].icon, MessageBox::Icon::Warning);
    EXPECT_EQ(messageBox.shown[0].text, "Recording device lost!");
    EXPECT_FALSE(visibleWhenShown);
    EXPECT_TRUE(convertedWhenShown);
    EXPECT_EQ(form.exitStatus(), ExitStatus::kDeviceLost);
}

namespace {

// The cause of a refused start stays in the status bar while the display
// timer ticks, and stands in the box under its own words, until the next
// press; a take that then starts ends the run as a success.
TEST_F(Form1Test, ARefusedStartsCauseStaysUntilTheNextPressAndARetryThatRecordsEndsWell) {
    load();
    const int other =
        PosixFile::open(output(), PosixFile::Access::Write, PosixFile::Disposition::OpenAlways);
    ASSERT_TRUE(PosixFile::lockExclusive(other));
    const std::string cause = "another copy of the program is recording into " + output();
    testing::internal::CaptureStderr();
    form.recordButton()->click();
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < 10; ++i) form.tmrVis_Timer();
    EXPECT_EQ(form.statusMessage().toStdString(), "Could not init the encoder: " + cause);
    ASSERT_EQ(messageBox.shown.size(), 1u);
    EXPECT_EQ(messageBox.shown[0].text, "Could not init the encoder!");
    EXPECT_EQ(messageBox.shown[0].detail, "A" + cause.substr(1) + ".");
    EXPECT_EQ(form.exitStatus(), ExitStatus::kStartFailed);
    PosixFile::close(other);

    form.recordButton()->click();
    EXPECT_TRUE(form.recorder().IsRecording());
    EXPECT_EQ(form.statusMessage(), "");
    ASSERT_TRUE(deliver());
    form.recordButton()->click();
    EXPECT_TRUE(PosixFile::exists(dir.file("temprecord.mp3")));
    EXPECT_EQ(form.exitStatus(), ExitStatus::kSuccess);
}

// A screen reader reads a label's name and description: the panels' names
// stay, their texts are their descriptions; the take's file is a panel too.
TEST_F(Form1Test, TheStatusBarsTextsAreWhatAScreenReaderReads) {
    load();
    EXPECT_EQ(form.fileLabel()->accessibleDescription().toStdString(), output());
    EXPECT_EQ(form.fileLabel()->toolTip().toStdString(), output());
    form.recordButton()->click();
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(deliver());
    form.tmrVis_Timer();
    EXPECT_EQ(form.fileSizeLabel()->accessibleName(), "File size");
    EXPECT_EQ(form.fileSizeLabel()->accessibleDescription(), "Filesize: 180 KB");
    EXPECT_EQ(form.lengthLabel()->accessibleName(), "Length");
    EXPECT_EQ(form.lengthLabel()->accessibleDescription(), "Length: 0:01");
}

// The stop names the MP3 and the take's length: on the terminal, when there
// is one, and in a notification with the folder to open.
TEST_F(Form1Test, TheStopTellsWhereTheMp3WasSaved) {
    FakeNotifier notifier;
    const std::string terminalFile = dir.file("terminal.txt");
    std::FILE* terminal = std::fopen(terminalFile.c_str(), "w+");
    ASSERT_NE(terminal, nullptr);
    form.setSavedReport(terminal, &notifier);
    load();
    form.recordButton()->click();
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(deliver());
    form.recordButton()->click();
    std::rewind(terminal);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, terminal), nullptr);
    std::fclose(terminal);
    const std::string mp3 = dir.file("temprecord.mp3");
    EXPECT_EQ(std::string(line), AppInfo::baseName() + ": saved " + mp3 + " (0:01)\n");
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].summary, "Recording saved");
    const std::string folder = mp3.substr(0, mp3.rfind('/'));
    EXPECT_EQ(notifier.posted[0].body, "temprecord.mp3 (0:01) in " + folder);
    EXPECT_EQ(notifier.posted[0].folder, folder);
}

}  // namespace
