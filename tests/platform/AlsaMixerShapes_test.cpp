// The recorder's mixer members over the real AlsaMixer, against the control
// devices of real card shapes (ShapeCard): which lines a user is offered, and
// which writes reach the card.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ShapeCard.h"
#include "capture/WaveInRecorder.h"
#include "platform/AlsaMixer.h"
#include "platform/AlsaWaveInput.h"
#include "platform/FakeEventLog.h"
#include "platform/FakeMessageBox.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

using Init = std::vector<std::pair<std::string, std::string>>;

// A card of one shape as the program's default input, with the recorder
// that uses it.
struct Rig {
    // `init` lists control names with the values the card starts from; left empty, the card keeps
    // the values of its shape.
    explicit Rig(const std::string& shape, const Init& init = {}) : card(shape, init) {}

    // Device 0 is the default input, the one the card stands for. It has to be chosen before any
    // mixer member of the recorder is used.
    bool choose() { return recorder.SelectDevice(0); }

    std::vector<std::string> lines() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < recorder.MixerLineCount(); ++i)
            names.push_back(recorder.MixerLineName(i));
        return names;
    }

    // What the window does once it has chosen the device: the current line
    // is selected again, its volume read and written back.
    void startUp() {
        const int32_t line = recorder.SelectedMixerLine();
        // A negative selection means that no line records, so there is nothing to select again and
        // no volume to write back.
        if (line < 0) return;
        recorder.SelectMixerLine(line);
        recorder.setMixerLineVolume(recorder.MixerLineVolume());
    }

    // Returns the index of the first line with this name. A name that is not listed gives the line
    // count, one past the last valid index, and not -1.
    int32_t lineNamed(const std::string& name) {
        const std::vector<std::string> names = lines();
        return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }

    // The order of the members matters: the card is built before the input and the mixer and
    // outlives them, and the recorder, which is handed the four members above it, is built last
    // and destroyed first.
    ShapeCard card;
    FakeEventLog log;
    FakeMessageBox boxes;
    AlsaWaveInput input{log};
    AlsaMixer mixer;
    WaveInRecorder recorder{input, mixer, boxes, log};
};

struct StartUpCase {
    const char* label;
    const char* shape;
    Init init;
};

// GoogleTest finds this overload by argument lookup and names the case by its label in failure
// messages, instead of printing the bytes of the struct.
void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.label; }

class StartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, LeavesTheCardAsFound) {
    Rig rig(GetParam().shape, GetParam().init);
    ASSERT_TRUE(rig.choose());
    // startUp() returns early when no line is selected, so a card without lines would pass the
    // check for no writes without having tested anything.
    ASSERT_GT(rig.recorder.MixerLineCount(), 0);
    rig.startUp();
    EXPECT_THAT(rig.card.writes(), IsEmpty());
}

// The label becomes part of the test's name, so it must be unique here and hold only letters,
// digits and underscores. The values are ones a careless write-back would change: "40 20" would be
// levelled to one value on both channels, and 98304, one and a half times 65536, would drop to
// full scale.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StartUp,
    testing::Values(
        StartUpCase{"hda", "hda", {}},
        StartUpCase{"hda_balance", "hda", {{"Capture Volume", "40 20"}}},
        StartUpCase{"noenum", "noenum", {}},
        StartUpCase{"noenum_all_muted",
                    "noenum",
                    {{"Capture Switch", "0 0"}, {"Mic Capture Switch", "0"}}},
        StartUpCase{"usb_muted", "usb", {{"Mic Capture Switch", "0"}}},
        StartUpCase{"pulse_muted_and_boosted",
                    "pulse",
                    {{"Capture Switch", "0"}, {"Capture Volume", "98304 98304"}}},
        StartUpCase{"ac97", "ac97", {{"Capture Source", "2 2"}}}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return info.param.label; });

TEST(AlsaMixerShapes, LinesAreWhatCanBeChosenAsTheSource) {
    const struct {
        const char* shape;
        std::vector<std::string> lines;
    } cases[] = {
        {"hda", {"Mic", "Line", "Front Mic"}},  // the enumeration's items
        {"noenum", {"Line", "Mic", "Capture"}},  // gains without a switch are no lines
        {"usb", {"Mic"}},
        {"pulse", {"Capture"}},
        {"ac97", {"Line", "CD", "Mic", "Capture", "Mix"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        Rig rig(c.shape);
        ASSERT_TRUE(rig.choose());
        // The order is compared too, because a line's index is what the recorder takes to select
        // it.
        EXPECT_EQ(rig.lines(), c.lines);
    }
}

// A line that is switched off still counts as the selection, and selecting it again succeeds
// without turning its switch on. A user's mute therefore survives the start-up.
TEST(AlsaMixerShapes, AMutedLineIsStillTheSelectedOne) {
    Rig rig("usb", {{"Mic Capture Switch", "0"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), 0);
    EXPECT_TRUE(rig.recorder.SelectMixerLine(0));
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    EXPECT_EQ(rig.card.value("Mic Capture Switch"), "Mic Capture Switch = 0");
}

TEST(AlsaMixerShapes, ChoosingAnEnumerationItemSetsOnlyTheEnumeration) {
    Rig rig("hda");
    ASSERT_TRUE(rig.choose());
    EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed("Front Mic")));
    // Items count from 0, so "Front Mic", the third, is written as 2. ElementsAre allows exactly
    // this one write, so touching a capture switch as well would fail.
    EXPECT_THAT(rig.card.writes(), ElementsAre("Input Source = 2"));
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Front Mic"));
}

TEST(AlsaMixerShapes, ChoosingASwitchedLineTouchesNoSwitchOutsideItsGroup) {
    Rig rig("noenum");
    ASSERT_TRUE(rig.choose());
    EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed("Line")));
    EXPECT_EQ(rig.card.value("Line Capture Switch"), "Line Capture Switch = 1 1");
    EXPECT_EQ(rig.card.value("Capture Switch"), "Capture Switch = 1 1");
    EXPECT_EQ(rig.card.value("Mic Capture Switch"), "Mic Capture Switch = 1");
    // rfind with position 0 looks for a match at the very start only, so it tests for the prefix.
    // The space after "Line" keeps longer names that begin with the same letters from passing.
    for (const std::string& write : rig.card.writes())
        EXPECT_EQ(write.rfind("Line ", 0), 0u) << write;
}

TEST(AlsaMixerShapes, ChoosingALineOfAnExclusiveGroupSwitchesTheGroupOnly) {
    Rig rig("ac97");
    ASSERT_TRUE(rig.choose());
    EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed("Line")));
    // The selector holds a value for each channel, and both must move to the chosen item.
    EXPECT_EQ(rig.card.value("Capture Source"), "Capture Source = 2 2");
    EXPECT_EQ(rig.card.value("Capture Switch"), "Capture Switch = 1");
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Line"));
    EXPECT_EQ(rig.card.value("Mic Capture Volume"), "Mic Capture Volume = 10");
    // Only the start of a write is compared, so "Mic Capture Volume" would not be taken for the
    // card's own "Capture Volume".
    for (const std::string& write : rig.card.writes()) {
        EXPECT_NE(write.rfind("Capture Switch", 0), 0u) << write;
        EXPECT_NE(write.rfind("Capture Volume", 0), 0u) << write;
    }
}

TEST(AlsaMixerShapes, MovingTheSliderSetsBothChannelsOfTheLine) {
    Rig rig("hda", {{"Capture Volume", "40 20"}});
    ASSERT_TRUE(rig.choose());
    // The slider has one position for both channels. Moving it gives up the balance of 40 to 20:
    // both go to 63, the top step, which reads back as 65535.
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 63 63");
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 65535);
}

TEST(AlsaMixerShapes, ABoostedSourceReadsFullScaleAndKeepsItsBoost) {
    Rig rig("pulse", {{"Capture Volume", "98304 98304"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 65535);
    // 98304 is above the line's range and reads as 65535. Setting 65535 is thus no change and is
    // not written, which keeps the boost; setting 0 is a change and replaces it.
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    rig.recorder.setMixerLineVolume(0);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 0 0");
}

TEST(AlsaMixerShapes, AMixerWhoseServerRestartedIsOpenedAgain) {
    Rig rig("pulse");
    ASSERT_TRUE(rig.choose());
    // The first restart is met by a write and the second by a read, so each path has to open the
    // mixer again by itself, without the device being selected anew.
    rig.card.restartServer();
    rig.recorder.setMixerLineVolume(0);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 0 0");
    rig.card.restartServer();
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 0);
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 65536 65536");
}

}  // namespace
