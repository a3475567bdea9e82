/*
 * Drives the effects dialog through its own widgets and checks the processor behind it, the labels
 * and the pixels of the equalizer curve. Data flows both ways: the dialog takes its slider
 * positions from the processor when it is built, and a slider change afterwards writes to the
 * processor. Building the dialog must not write anything, which the echo tests detect by the sound
 * still held in the delay line. The processor therefore needs its rate, channels and bands before
 * the dialog is constructed.
 */
#include "effects/frmFXOpts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <cmath>
#include <vector>

#include "effects/clsDSP.h"

namespace {

// Packs red into the lowest byte, so rgb(24, 31, 44) is 24 + 31 * 256 + 44 * 65536. The three
// helpers below take the same layout apart.
constexpr int32_t rgb(int32_t r, int32_t g, int32_t b) { return r + 256 * g + 65536 * b; }

int red(int32_t c) { return c & 255; }
int green(int32_t c) { return (c >> 8) & 255; }
int blue(int32_t c) { return (c >> 16) & 255; }

// The processor as the main window has it at start-up.
struct Fixture : testing::Test {
    Fixture() {
        dsp.setSampleRate(44100);
        dsp.setChannels(2);
    }
    clsDSP dsp;
};

// Maps a band to its column in the curve, with c as the distance between bands. For a width of
// 360, c is 50, band 0 stands at x = 46 and band 6 at x = 346.
struct Curve {
    int32_t w, h, c;
    int32_t x(int band) const { return c * (band + 1) - 4; }
};

// Divides by seven bands, so the result fits only a dialog with that number of bands.
Curve curveOf(const frmFXOpts& dialog) {
    const int32_t w = dialog.eqCurve().width();
    const int32_t h = dialog.eqCurve().height();
    return {w, h, static_cast<int32_t>(std::lround((w - 10) / 7.0))};
}

// Leaves an impulse in the delay line with only the echo switched on. The 2000 samples are 1000
// stereo frames, too short for the 100 ms echo to come out. The returned block is silence for the
// caller to process, so whatever appears in it comes from the delay line.
std::vector<int16_t> echoImpulse(clsDSP& dsp) {
    dsp.setEffectsUsed(clsDSP::FxEcho);
    std::vector<int16_t> block(2000, 0);
    block[0] = 10000;
    dsp.ProcessSamples(block);
    std::vector<int16_t> rest(8000, 0);
    return rest;
}

// Sends the press directly to the widget, which handles it before sendEvent returns; no event loop
// has to run.
void rightClick(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

}  // namespace

using frmFXOptsTest = Fixture;

TEST_F(frmFXOptsTest, OpensWithTheProcessorsValues) {
    frmFXOpts dialog(dsp, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "effects settings");
    // Factors are shown in tenths, so an echo factor of 0.4 stands at 4 and a sweep range of 4.0
    // at 40. Length, shift frequency and decibels are shown unscaled.
    EXPECT_EQ(dialog.sldReverbLen->value(), 100);
    EXPECT_EQ(dialog.sldReverbAmp->value(), 4);
    EXPECT_EQ(dialog.sldShDry->value(), 10);
    EXPECT_EQ(dialog.sldShWet->value(), 10);
    EXPECT_EQ(dialog.sldShFb->value(), 5);
    EXPECT_EQ(dialog.sldShFreq->value(), 100);
    EXPECT_EQ(dialog.sldShSwpRange->value(), 40);
    EXPECT_EQ(dialog.sldShSwpRate->value(), 10);
    EXPECT_EQ(dialog.sldAmplDB->value(), 3);
    EXPECT_EQ(dialog.lblAmplDB->text(), "3 dB");

    // From 1000 Hz on, the label gives whole kilohertz with the rest cut off.
    const char* const labels[] = {"80 Hz", "191 Hz", "455 Hz", "1 kHz", "2 kHz", "6 kHz", "14 kHz"};
    ASSERT_EQ(dialog.sldEQ.size(), 7u);
    ASSERT_EQ(dialog.lblEQID.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(dialog.sldEQ[i]->value(), 0);
        EXPECT_EQ(dialog.sldEQ[i]->orientation(), Qt::Vertical);
        EXPECT_EQ(dialog.lblEQID[i]->text(), labels[i]);
        EXPECT_EQ(dialog.lblEQID[i]->x(), dialog.sldEQ[i]->x() + 15);
        if (i > 0) {
            // QRect::right() is the last column inside the slider, so one more is subtracted to
            // get the free pixels between two sliders.
            EXPECT_EQ(dialog.sldEQ[i]->x() - dialog.sldEQ[i - 1]->geometry().right() - 1, 20);
        }
    }
}

TEST_F(frmFXOptsTest, FlatCurveRunsAmberThroughTheMiddle) {
    frmFXOpts dialog(dsp, nullptr);
    const DrawSurface& s = dialog.eqCurve();
    const Curve k = curveOf(dialog);
    EXPECT_EQ(s.pixel(0, 0), rgb(24, 31, 44));
    EXPECT_EQ(s.pixel(k.x(0), 2), rgb(94, 88, 66));  // grid line of the first band
    // Near the bottom the same column shows the background, so the grid line does not run the full
    // height.
    EXPECT_EQ(s.pixel(k.x(0), k.h - 2), rgb(24, 31, 44));
    // The row of 0 dB. For a height of 101 this is row 50, with 50 rows above and below.
    const int32_t middle = static_cast<int32_t>(std::lround(k.h / 2.0 - 0.5));
    for (int32_t x = k.x(0) + 1; x < k.x(6); ++x) {
        const int32_t c = s.pixel(x, middle);
        EXPECT_NEAR(red(c), 225, 4) << x;
        EXPECT_NEAR(green(c), 168, 10) << x;
        EXPECT_NEAR(blue(c), 34, 4) << x;
        // Two rows above the line only background or grid may show, which keeps the flat curve
        // thin.
        const int32_t above = s.pixel(x, middle - 2);
        EXPECT_TRUE(above == rgb(24, 31, 44) || above == rgb(94, 88, 66)) << x;
    }
}

TEST_F(frmFXOptsTest, OpeningLeavesTheEchoInFlight) {
    std::vector<int16_t> rest = echoImpulse(dsp);
    frmFXOpts dialog(dsp, nullptr);
    dsp.ProcessSamples(rest);
    // The echo is due at sample 2 * 4410 = 8820 of the stream, and 2000 samples have already gone
    // through, so it is at index 6820 here. Its value is 10000 * 0.4 = 4000. A write to the echo
    // settings during construction would have emptied the delay line and left 0.
    EXPECT_EQ(rest[2 * 4410 - 2000], 4000);  // 100 ms in stereo: 4410 frames
    EXPECT_EQ(dsp.EchoAmp(), 0.4f);
    EXPECT_EQ(dsp.AmplifyDB(), 3);
}

TEST_F(frmFXOptsTest, EchoFactorSliderWritesAndEmptiesTheDelayLine) {
    std::vector<int16_t> rest = echoImpulse(dsp);
    frmFXOpts dialog(dsp, nullptr);
    // Here the write is wanted, and it discards the impulse: the block stays silent instead of
    // carrying an echo.
    dialog.sldReverbAmp->setValue(9);
    EXPECT_FLOAT_EQ(dsp.EchoAmp(), 0.9f);
    dsp.ProcessSamples(rest);
    EXPECT_EQ(rest, std::vector<int16_t>(rest.size(), 0));
}

// The page step is 5, so the slider goes from 10 to 15 and the rate becomes 1.5. The remaining
// checks make sure that one slider does not write the values of its neighbours.
TEST_F(frmFXOptsTest, SweepRateClickWritesOnlyTheSweepRate) {
    frmFXOpts dialog(dsp, nullptr);
    dialog.sldShSwpRate->triggerAction(
        QAbstractSlider::SliderPageStepAdd);  // a click on the groove
    EXPECT_EQ(dialog.sldShSwpRate->value(), 15);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftSweepRate(), 1.5f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftDry(), 1.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftWet(), 1.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFeedback(), 0.5f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftSweepRange(), 4.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFrequency(), 100.0f);
    EXPECT_EQ(dsp.EchoLength(), 100);
}

// Negative positions must keep their sign through the division by ten, as -3 becomes -0.3. The
// shift frequency is written in whole units, without that division.
TEST_F(frmFXOptsTest, SlidersWriteTheirConversions) {
    frmFXOpts dialog(dsp, nullptr);
    dialog.sldReverbLen->setValue(250);
    dialog.sldShDry->setValue(-3);
    dialog.sldShWet->setValue(7);
    dialog.sldShFb->setValue(-9);
    dialog.sldShSwpRange->setValue(55);
    dialog.sldShFreq->setValue(-10);
    dialog.sldAmplDB->setValue(-5);
    EXPECT_EQ(dsp.EchoLength(), 250);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftDry(), -0.3f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftWet(), 0.7f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFeedback(), -0.9f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftSweepRange(), 5.5f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFrequency(), -10.0f);
    EXPECT_EQ(dsp.AmplifyDB(), -5);
    EXPECT_EQ(dialog.lblAmplDB->text(), "-5 dB");
}

TEST_F(frmFXOptsTest, BandAtTheTopBoostsAndDrawsRedAtTheTop) {
    frmFXOpts dialog(dsp, nullptr);
    const Curve k = curveOf(dialog);
    // The vertical scale is upside down: the minimum, -12, is at the top and means +12 dB, so
    // slider value and gain have opposite signs.
    dialog.sldEQ[3]->setValue(dialog.sldEQ[3]->minimum());  // the top end
    EXPECT_EQ(dsp.EqualizerBandGainDB(3), 12.0f);
    EXPECT_EQ(dialog.eqCurve().pixel(k.x(3), 0), rgb(188, 34, 1));
    const int32_t rising = dialog.eqCurve().pixel(k.x(3) - k.c / 2, k.h / 2 - 5);
    EXPECT_GT(red(rising), green(rising) / 2);  // on the way up, between amber and red

    // A right click puts the band back to 0 dB, and the curve must be redrawn at once, leaving
    // background where the peak was.
    rightClick(dialog.sldEQ[3]);
    EXPECT_EQ(dialog.sldEQ[3]->value(), 0);
    EXPECT_EQ(dsp.EqualizerBandGainDB(3), 0.0f);
    EXPECT_EQ(dialog.eqCurve().pixel(k.x(3), 0), rgb(24, 31, 44));
}

TEST_F(frmFXOptsTest, BandAtTheBottomCutsAndDrawsGreen) {
    frmFXOpts dialog(dsp, nullptr);
    const Curve k = curveOf(dialog);
    dialog.sldEQ[5]->setValue(12);
    EXPECT_EQ(dsp.EqualizerBandGainDB(5), -12.0f);
    const int32_t c = dialog.eqCurve().pixel(k.x(5), k.h - 1);  // the lowest row the curve reaches
    EXPECT_LT(red(c), 30);
    EXPECT_GT(green(c), 190);
}

TEST_F(frmFXOptsTest, TabsShowOnePageAtATime) {
    frmFXOpts dialog(dsp, nullptr);
    // Needed because isVisible is false for a page as long as its window is not shown.
    dialog.show();
    QWidget* const pages[] = {dialog.picReverb, dialog.picShift, dialog.picEQ, dialog.picAmpl};
    const char* const keys[] = {"ECHO", "SHIFT", "EQ", "AMPL"};
    // Returns to tab 0 after tab 3, so a page must also be shown again after it was hidden.
    for (const int tab : {0, 3, 0, 2, 1}) {
        dialog.strip->setCurrentIndex(tab);
        EXPECT_EQ(dialog.strip->tabData(tab).toString(), keys[tab]);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(pages[p]->isVisible(), p == tab) << "tab " << tab << ", page " << p;
        }
    }
}

// The labels fit centres that grow by a constant ratio from 80 Hz to a third of the rate: 8000 / 3
// is about 2667, shown as 2 kHz, and each band is about 1.79 times the one before.
TEST(frmFXOptsRates, BandLabelsAt8000Hz) {
    clsDSP dsp;
    dsp.setSampleRate(8000);
    dsp.setChannels(1);
    frmFXOpts dialog(dsp, nullptr);
    const char* const labels[] = {"80 Hz",  "144 Hz", "257 Hz", "462 Hz",
                                  "829 Hz", "1 kHz",  "2 kHz"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(dialog.lblEQID[i]->text(), labels[i]);
    }
}

TEST(frmFXOptsRates, OneSliderPerBand) {
    clsDSP dsp;
    dsp.setSampleRate(22050);
    dsp.setChannels(2);
    dsp.setEqualizerBands(10);
    // Set before the dialog is built, which has to create ten sliders and place the last at 4, the
    // inverse of -4 dB.
    dsp.setEqualizerBandGainDB(9, -4.0f);
    frmFXOpts dialog(dsp, nullptr);
    ASSERT_EQ(dialog.sldEQ.size(), 10u);
    EXPECT_EQ(dialog.sldEQ[9]->value(), 4);
    EXPECT_EQ(dialog.lblEQID[9]->text(), "7 kHz");
}

TEST_F(frmFXOptsTest, ShowExRunsModallyUntilClosed) {
    QString title;
    // Has to be queued before ShowEx, which blocks in its own event loop. The callback runs inside
    // that loop, and closing the window there lets ShowEx return. The title is kept in a local
    // because the dialog is gone by the time it is compared.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        title = modal->windowTitle();
        modal->close();
    });
    frmFXOpts::ShowEx(dsp, nullptr);
    EXPECT_EQ(title, "effects settings");
    EXPECT_EQ(dsp.AmplifyDB(), 3);
}

// Captions fit the room the layout gives them and never run under a slider,
// in the font that stands in for the layout's.
TEST_F(frmFXOptsTest, NoCaptionIsCutOrRunsUnderASlider) {
    frmFXOpts dialog(dsp, nullptr);
    int checked = 0;
    for (QWidget* page : {dialog.picReverb, dialog.picShift, dialog.picEQ, dialog.picAmpl}) {
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || label == dialog.picEQAmp) continue;
            const int advance = static_cast<int>(
                std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text())));
            EXPECT_LE(advance, label->width()) << label->text().toStdString();
            // Uses the width of the text, not that of the label, because a label may be wider than
            // its caption and overlap a slider with empty space only.
            const QRect text(label->pos(), QSize(advance, label->height()));
            for (const QSlider* slider : page->findChildren<QSlider*>()) {
                // Band labels and the scale's end marks stand under their sliders.
                if (slider->orientation() == Qt::Vertical || label->x() >= slider->x()) continue;
                EXPECT_FALSE(text.intersects(slider->geometry())) << label->text().toStdString();
            }
            ++checked;
        }
    }
    // Guards against a pass without any check, in case the pages yield no labels.
    EXPECT_GE(checked, 13);
}

// The pages lie in the frame a tab widget draws: between the dialog's left
// edge and the page, some pixel of the row differs from the background.
TEST_F(frmFXOptsTest, ThePagesLieInATabFrame) {
    frmFXOpts dialog(dsp, nullptr);
    dialog.show();
    const QImage shot = dialog.grab().toImage();
    const int y = dialog.picReverb->geometry().center().y();
    // The pixel at the left edge serves as the background, so the test does not depend on the
    // colours of the style.
    const QColor background = shot.pixelColor(0, y);
    bool edge = false;
    for (int x = 1; x < dialog.picReverb->x(); ++x)
        edge = edge || shot.pixelColor(x, y) != background;
    EXPECT_TRUE(edge);
}
