// The window's own start-up, picks and display timer over the real mixer, on
// card shapes of the test card plugin: a read that fails anywhere, or another
// program's change between any two reads, makes no write and leaves the card
// as the other program left it; the list, the slider and "Input muted"
// follow the card.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <string>

#include "AlsaForm1Harness.h"
#include "ShapeCard.h"
#include "capture/WaveInRecorder.h"

using testing::IsEmpty;

namespace {

// A card, and the window started on it.
struct Window {
    Window(const std::string& shape, const ShapeCard::Values& init,
           const ShapeCard::Faults& faults = {})
        : card(shape, init, faults) {
        harness.load();
    }

    int shown() const { return form.lineList()->currentIndex(); }
    // One tick of the display timer, as the event loop runs it.
    void tick() { form.tmrVis_Timer(); }
    void pick(int line) {
        form.lineList()->setCurrentIndex(line);
        form.cboRecLine_Click();
    }

    ShapeCard card;
    AlsaForm1Harness harness;
    Form1& form = harness.form;
};

struct StartUpCase {
    const char* label;
    const char* shape;
    ShapeCard::Values init;
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.label; }

class ReadError : public testing::TestWithParam<StartUpCase> {};

// The start-up with a read error at each of its reads in turn: nothing is
// written, no box is shown, the list shows the line that records or none;
// the next tick of the display timer reads again and shows the line and its
// volume.
TEST_P(ReadError, AtAnyReadOfTheStartUpWritesNothingAndShowsNoOtherLine) {
    const StartUpCase& c = GetParam();
    int reads = 0, source = -1, volume = -1;
    {
        Window clean(c.shape, c.init);
        reads = clean.card.reads();
        source = clean.shown();
        volume = clean.form.volumeSlider()->value();
    }
    ASSERT_GE(source, 0);
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
        Window w(c.shape, c.init, {n, 0, {}, {}});
        EXPECT_THAT(w.card.writes(), IsEmpty());
        EXPECT_THAT(w.harness.boxes.texts(), IsEmpty());
        EXPECT_TRUE(w.shown() == source || w.shown() == -1) << w.shown();
        w.tick();
        EXPECT_EQ(w.shown(), source);
        EXPECT_EQ(w.form.volumeSlider()->value(), volume);
        EXPECT_THAT(w.card.writes(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReadError,
    testing::Values(StartUpCase{"ac97_video", "ac97full", {}},
                    StartUpCase{"hda_line", "hda", {{"Input Source", "1"}}},
                    StartUpCase{"noenum_two_lines_on", "noenum", {{"Line Capture Switch", "1 1"}}},
                    StartUpCase{"read_only_switch", "fixed", {}},
                    StartUpCase{"usb_muted", "usb", {{"Mic Capture Switch", "0"}}}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return info.param.label; });

struct ChangeCase {
    const char* label;
    const char* shape;
    ShapeCard::Values init;
    int pick;                         // the line the user picks after the start-up; -1: none
    ShapeCard::Values change;         // what another program sets
    std::vector<std::string> writes;  // the pick's, sorted
    int shown;                        // the line the list shows once it followed
    int slider;                       // the slider's position then; -1: not looked at
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.label; }

class ChangeElsewhere : public testing::TestWithParam<ChangeCase> {};

// Another program's change after each read of the start-up (and of a pick)
// in turn: it stays as that program made it, the window writes nothing but
// what the pick itself changes, and the next tick shows the change.
TEST_P(ChangeElsewhere, AfterAnyReadSurvivesAndIsShown) {
    const ChangeCase& c = GetParam();
    int reads = 0;
    {
        Window clean(c.shape, c.init);
        if (c.pick >= 0) clean.pick(c.pick);
        reads = clean.card.reads();
    }
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("changed after read " + std::to_string(n) + " of " + std::to_string(reads));
        Window w(c.shape, c.init, {0, n, c.change, {}});
        if (c.pick >= 0) w.pick(c.pick);
        std::vector<std::string> writes = w.card.writes();
        std::sort(writes.begin(), writes.end());
        EXPECT_EQ(writes, c.writes);
        for (const auto& [name, values] : c.change)
            EXPECT_EQ(w.card.value(name), name + " = " + values);
        w.tick();
        EXPECT_EQ(w.shown(), c.shown);
        if (c.slider >= 0) {
            EXPECT_EQ(w.form.volumeSlider()->value(), c.slider);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChangeElsewhere,
    testing::Values(
        ChangeCase{"ac97_source", "ac97full", {}, -1, {{"Capture Source", "3 3"}}, {}, 3, -1},
        ChangeCase{"hda_source", "hda", {}, -1, {{"Input Source", "1"}}, {}, 1, -1},
        // 30 of 31 steps.
        ChangeCase{"noenum_volume",
                   "noenum",
                   {{"Line Capture Switch", "1 1"}, {"Mic Capture Switch", "0"}},
                   -1,
                   {{"Line Capture Volume", "30 30"}},
                   {},
                   0,
                   63421},
        ChangeCase{"noenum_volume_during_a_pick",
                   "noenum",
                   {{"Line Capture Switch", "1 1"}, {"Mic Capture Switch", "0"}},
                   1,
                   {{"Line Capture Volume", "30 30"}},
                   {"Line Capture Switch = 0 0", "Mic Capture Switch = 1"},
                   1,
                   -1}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.label; });

// While the window is open, changes made elsewhere show at the next tick:
// the volume, and, during a take, "Input muted" as the line goes silent
// and records again; a pick of a line that records hides it at once.
TEST(Form1MixerShapes, TheWindowFollowsTheCardWhileItIsOpen) {
    Window w("noenum", {{"Line Capture Switch", "0 0"}, {"Mic Capture Switch", "1"}});
    ASSERT_EQ(w.shown(), 1);
    w.card.set("Mic Capture Volume", "8");
    w.tick();
    EXPECT_EQ(w.form.volumeSlider()->value(), 16912);  // 8 of 31 steps
    EXPECT_EQ(w.form.volumePercent()->text(), "25%");

    w.form.recordButton()->click();
    ASSERT_TRUE(w.form.recorder().IsRecording());
    EXPECT_EQ(w.form.inputPanel(), "");
    w.card.set("Mic Capture Switch", "0");
    w.tick();
    EXPECT_EQ(w.form.inputPanel(), "Input muted");
    w.card.set("Mic Capture Switch", "1");
    w.tick();
    EXPECT_EQ(w.form.inputPanel(), "");
    w.card.set("Capture Switch", "0 0");
    w.tick();
    EXPECT_EQ(w.form.inputPanel(), "Input muted");
    w.card.set("Capture Switch", "1 1");
    w.card.set("Mic Capture Switch", "0");
    w.tick();
    EXPECT_EQ(w.form.inputPanel(), "Input muted");
    w.pick(0);
    EXPECT_EQ(w.form.inputPanel(), "");
    EXPECT_EQ(w.card.value("Line Capture Switch"), "Line Capture Switch = 1 1");
    std::vector<std::string> muted;
    for (const std::string& error : w.harness.log.errors)
        if (error.rfind("Input muted", 0) == 0) muted.push_back(error);
    EXPECT_EQ(muted.size(), 2u) << "once each time the line went silent";
}

// Another program made another line the source, and the window has not
// ticked since: a slider move writes no gain of a line the list does not
// show; the list follows instead.
TEST(Form1MixerShapes, TheSliderMovesOnlyTheGainOfTheLineShown) {
    Window w("noenum", {{"Line Capture Switch", "1 1"}, {"Mic Capture Switch", "0"}});
    ASSERT_EQ(w.shown(), 0);
    w.card.set("Line Capture Switch", "0 0");
    w.card.set("Mic Capture Switch", "1");
    w.form.volumeSlider()->setValue(0);
    EXPECT_THAT(w.card.writes(), IsEmpty());
    EXPECT_EQ(w.shown(), 1);
    EXPECT_EQ(w.form.volumeSlider()->value(), 33825);  // Mic's 16 of 31 steps
    w.form.volumeSlider()->setValue(0);
    EXPECT_THAT(w.card.writes(), testing::ElementsAre("Mic Capture Volume = 0"));
}

// A slider move the card refuses (a locked gain) is undone at the next tick:
// the slider shows the gain the card has.
TEST(Form1MixerShapes, ARefusedSliderMoveShowsTheGainTheCardKept) {
    Window w("noenum", {{"Line Capture Switch", "1 1"}, {"Mic Capture Switch", "0"}},
             {0, 0, {}, {{"Line Capture Volume", "EBUSY"}}});
    ASSERT_EQ(w.shown(), 0);
    const int kept = w.form.volumeSlider()->value();
    w.form.volumeSlider()->setValue(0);
    EXPECT_THAT(w.card.writes(), testing::ElementsAre("Line Capture Volume = 0 0 (refused)"));
    w.tick();
    EXPECT_EQ(w.form.volumeSlider()->value(), kept);
    EXPECT_EQ(w.card.writes().size(), 1u);
}

// A gain of no range, or one the card does not let change, leaves the
// slider disabled and shows no percentage.
TEST(Form1MixerShapes, ALineWhoseGainCannotMoveDisablesTheSlider) {
    Window w("switches", {});
    const struct {
        int line;
        bool slider;
    } cases[] = {{1, false}, {0, true}, {3, false}, {2, true}};  // CD, Line, Aux, Mic
    for (const auto& c : cases) {
        w.pick(c.line);
        EXPECT_EQ(w.form.volumeSlider()->isEnabled(), c.slider) << c.line;
        EXPECT_EQ(w.form.volumePercent()->text().isEmpty(), !c.slider) << c.line;
    }
}

}  // namespace
