// The recorder's mixer members over the real AlsaMixer, against the control
// devices of real card shapes (ShapeCard): which lines a user is offered, and
// which writes reach the card.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "AlsaForm1Harness.h"
#include "AlsaRecorderStack.h"
#include "ShapeCard.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

using Init = std::vector<std::pair<std::string, std::string>>;

// A card of one shape as the program's default input, with the recorder
// that uses it.
struct Rig {
    explicit Rig(const std::string& shape, const Init& init = {}) : card(shape, init) {}
    Rig(const std::string& shape, const Init& init, const ShapeCard::Faults& faults)
        : card(shape, init, faults) {}

    bool choose() { return recorder.SelectDevice(0); }

    std::vector<std::string> lines() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < recorder.MixerLineCount(); ++i)
            names.push_back(recorder.MixerLineName(i));
        return names;
    }

    // The window's own start-up on the same card, beside this recorder.
    void startUp() {
        AlsaForm1Harness window;
        window.load();
    }

    int32_t lineNamed(const std::string& name) {
        const std::vector<std::string> names = lines();
        return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }

    ShapeCard card;
    AlsaRecorderStack stack;
    WaveInRecorder& recorder = stack.recorder;
};

struct StartUpCase {
    const char* label;
    const char* shape;
    Init init;
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.label; }

class StartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, LeavesTheCardAsFound) {
    Rig rig(GetParam().shape, GetParam().init);
    ASSERT_TRUE(rig.choose());
    ASSERT_GT(rig.recorder.MixerLineCount(), 0);
    rig.startUp();
    EXPECT_THAT(rig.card.writes(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StartUp,
    testing::Values(
        StartUpCase{"hda", "hda", {}},
        StartUpCase{"hda_balance", "hda", {{"Capture Volume", "40 20"}}},
        StartUpCase{"noenum", "noenum", {}},
        StartUpCase{
            "noenum_all_muted", "noenum", {{"Capture Switch", "0 0"}, {"Mic Capture Switch", "0"}}},
        StartUpCase{"noenum_two_lines_on", "noenum", {{"Line Capture Switch", "1 1"}}},
        StartUpCase{"usb_muted", "usb", {{"Mic Capture Switch", "0"}}},
        StartUpCase{"pulse_muted_and_boosted",
                    "pulse",
                    {{"Capture Switch", "0"}, {"Capture Volume", "98304 98304"}}},
        StartUpCase{"ac97", "ac97", {{"Capture Source", "2 2"}}},
        StartUpCase{"ac97_mic_switch_off", "ac97", {{"Mic Capture Switch", "0"}}},
        StartUpCase{"switches_half_on", "switches", {{"Line Capture Switch", "0 1"}}},
        StartUpCase{"switches_on_a_fixed_gain",
                    "switches",
                    {{"CD Capture Switch", "1 1"}, {"Mic Capture Switch", "0 0"}}},
        StartUpCase{"many_three_on",
                    "many",
                    {{"Input 7 Capture Switch", "1"}, {"Input 20 Capture Switch", "1"}}}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return info.param.label; });

// The controls the card's write lines name ("Mic Capture Switch = 1 1"), sorted.
std::vector<std::string> written(const std::vector<std::string>& writes) {
    std::vector<std::string> names;
    for (const std::string& write : writes) names.push_back(write.substr(0, write.find(" = ")));
    std::sort(names.begin(), names.end());
    return names;
}

struct PickLine {
    std::string name;
    std::string select;  // the control a pick of the line writes
    std::string volume;  // the control the slider writes; empty: a gain that cannot move
};

struct PickCase {
    const char* shape;
    std::vector<PickLine> lines;
    std::vector<std::string> untouched;  // switches and selectors that are no lines
};

void PrintTo(const PickCase& c, std::ostream* out) { *out << c.shape; }

// In the order the card lists them: "Input 1", "Input 10", "Input 11"...
std::vector<PickLine> twentyInputs() {
    std::vector<PickLine> lines;
    for (int n = 1; n <= 20; ++n) {
        const std::string input = "Input " + std::to_string(n);
        lines.push_back({input, input + " Capture Switch", input + " Capture Volume"});
    }
    std::sort(lines.begin(), lines.end(),
              [](const PickLine& a, const PickLine& b) { return a.name < b.name; });
    return lines;
}

class Pick : public testing::TestWithParam<PickCase> {};

// Every line picked from every other: the pick writes the enumeration, or
// the picked line's switch on and the previous line's off, and nothing
// else; the picked line reads back as the selection and the slider moves
// its gain.
TEST_P(Pick, ThePickedLineIsTheOneThatRecords) {
    const PickCase& c = GetParam();
    const bool enumerated = c.lines[0].select == c.lines[1].select;
    Rig rig(c.shape);
    ASSERT_TRUE(rig.choose());
    std::vector<std::string> names;
    for (const PickLine& line : c.lines) names.push_back(line.name);
    ASSERT_EQ(rig.lines(), names);
    std::vector<std::string> untouched;
    for (const std::string& name : c.untouched) untouched.push_back(rig.card.value(name));
    for (size_t start = 0; start < c.lines.size(); ++start) {
        ASSERT_TRUE(rig.recorder.SelectMixerLine(static_cast<int32_t>(start)));
        for (size_t chosen = 0; chosen < c.lines.size(); ++chosen) {
            if (chosen == start) continue;
            SCOPED_TRACE("from " + c.lines[start].name + " to " + c.lines[chosen].name);
            rig.card.clearWrites();
            ASSERT_TRUE(rig.recorder.SelectMixerLine(static_cast<int32_t>(chosen)));
            std::vector<std::string> expected{c.lines[chosen].select};
            if (!enumerated) expected.push_back(c.lines[start].select);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(written(rig.card.writes()), expected);
            EXPECT_EQ(rig.recorder.SelectedMixerLine(), static_cast<int32_t>(chosen));

            rig.card.clearWrites();
            rig.recorder.setMixerLineVolume(rig.recorder.MixerLineVolume() == 0 ? 65535 : 0);
            const std::string& volume = c.lines[chosen].volume;
            EXPECT_EQ(written(rig.card.writes()), volume.empty()
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{volume});
            ASSERT_TRUE(rig.recorder.SelectMixerLine(static_cast<int32_t>(start)));
        }
    }
    for (size_t i = 0; i < c.untouched.size(); ++i)
        EXPECT_EQ(rig.card.value(c.untouched[i]), untouched[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Pick,
    testing::Values(PickCase{"hda",
                             {{"Mic", "Input Source", "Capture Volume"},
                              {"Line", "Input Source", "Capture Volume"},
                              {"Front Mic", "Input Source", "Capture Volume"}},
                             {"Capture Switch", "Capture Switch,1", "Input Source,1",
                              "Capture Volume,1"}},
                    PickCase{"noenum",
                             {{"Line", "Line Capture Switch", "Line Capture Volume"},
                              {"Mic", "Mic Capture Switch", "Mic Capture Volume"}},
                             {"Capture Switch"}},
                    PickCase{"ac97",
                             {{"Mic", "Capture Source", "Mic Capture Volume"},
                              {"CD", "Capture Source", "Capture Volume"},
                              {"Line", "Capture Source", "Capture Volume"},
                              {"Mix", "Capture Source", "Capture Volume"},
                              {"Mix Mono", "Capture Source", "Capture Volume"}},
                             {"Capture Switch", "Mic Capture Switch"}},
                    PickCase{"switches",
                             {{"Line", "Line Capture Switch", "Line Capture Volume"},
                              {"CD", "CD Capture Switch", ""},
                              {"Mic", "Mic Capture Switch", "Mic Capture Volume"},
                              {"Aux", "Aux Capture Switch", ""}},  // a gain that cannot change
                             {"Capture Switch", "Auto Gain Control"}},
                    PickCase{"many", twentyInputs(), {}}),
    [](const testing::TestParamInfo<PickCase>& info) { return info.param.shape; });

// Lines that another program turned on: the first that is on records, the
// start-up leaves them so, and the next pick makes the picked one the only one.
TEST(AlsaMixerShapes, OfSeveralLinesOnTheFirstRecordsUntilTheUserPicks) {
    Rig rig("noenum", {{"Line Capture Switch", "1 1"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Line"));
    rig.startUp();
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed("Mic")));
    EXPECT_EQ(rig.card.value("Line Capture Switch"), "Line Capture Switch = 0 0");
    EXPECT_EQ(rig.card.value("Mic Capture Switch"), "Mic Capture Switch = 1");
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Mic"));
}

// A slider position on the gain step the line already has is not written
// (a desktop shows a notice on every write).
TEST(AlsaMixerShapes, ASliderMoveWithinTheSameGainStepWritesNothing) {
    Rig rig("noenum", {{"Line Capture Switch", "1 1"}});
    ASSERT_TRUE(rig.choose());
    ASSERT_EQ(rig.recorder.MixerLineVolume(), 21140);  // 10 of 31
    rig.recorder.setMixerLineVolume(21000);
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    rig.recorder.setMixerLineVolume(30000);
    EXPECT_THAT(rig.card.writes(), ElementsAre("Line Capture Volume = 14 14"));
}

TEST(AlsaMixerShapes, LinesAreWhatCanBeChosenAsTheSource) {
    const struct {
        const char* shape;
        std::vector<std::string> lines;
    } cases[] = {
        {"hda", {"Mic", "Line", "Front Mic"}},  // the first converter's enumeration
        {"noenum", {"Line", "Mic"}},            // no master switch, no gain without a switch
        {"usb", {"Mic"}},
        {"pulse", {"Capture"}},                              // the only capture element
        {"ac97", {"Mic", "CD", "Line", "Mix", "Mix Mono"}},  // the items, not "Capture"
        {"switches", {"Line", "CD", "Mic", "Aux"}},
        {"webcam", {"Mic"}},               // a gain without a switch
        {"gains", {"Line", "Mic"}},        // gains under one master switch
        {"fixed", {"Line", "CD", "Mic"}},  // a read-only switch is still a line
        {"xvolume", {"Line", "Mic"}},
        {"enum2", {"Mic", "Line", "CD"}},
        {"enum1", {"Mic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        Rig rig(c.shape);
        ASSERT_TRUE(rig.choose());
        EXPECT_EQ(rig.lines(), c.lines);
    }
}

// The user asked for the line: picking it again turns it on.
TEST(AlsaMixerShapes, AMutedLineIsStillTheSelectedOneAndAPickTurnsItOn) {
    Rig rig("usb", {{"Mic Capture Switch", "0"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), 0);
    EXPECT_TRUE(rig.recorder.SelectMixerLine(0));
    EXPECT_THAT(rig.card.writes(), ElementsAre("Mic Capture Switch = 1"));
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), 0);
}

struct MutedCase {
    const char* label;
    const char* shape;
    Init init;
    bool muted;
};

void PrintTo(const MutedCase& c, std::ostream* out) { *out << c.label; }

class Muted : public testing::TestWithParam<MutedCase> {};

// The line that records is muted when its own switch or the recording
// master's is off on every channel; finding out writes nothing, and the
// start-up leaves a muted line muted (a sound server's boost included).
TEST_P(Muted, TheRecordingLineReadsAsMutedWithoutAWrite) {
    const MutedCase& c = GetParam();
    Rig rig(c.shape, c.init);
    ASSERT_TRUE(rig.choose());
    std::vector<std::string> before;
    for (const auto& [name, values] : c.init) before.push_back(rig.card.value(name));
    rig.startUp();
    EXPECT_EQ(rig.recorder.MixerLineMuted(), c.muted);
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    for (size_t i = 0; i < c.init.size(); ++i)
        EXPECT_EQ(rig.card.value(c.init[i].first), before[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Muted,
    testing::Values(
        MutedCase{"usb_on", "usb", {}, false},
        MutedCase{"usb_off", "usb", {{"Mic Capture Switch", "0"}}, true},
        MutedCase{"pulse_off_at_150",
                  "pulse",
                  {{"Capture Switch", "0"}, {"Capture Volume", "98304 98304"}},
                  true},
        MutedCase{"hda_master_off", "hda", {{"Capture Switch", "0 0"}}, true},
        MutedCase{"hda_second_converter_off", "hda", {{"Capture Switch,1", "0 0"}}, false},
        MutedCase{"noenum_master_off", "noenum", {{"Capture Switch", "0 0"}}, true},
        MutedCase{"ac97_mic_own_switch_off", "ac97", {{"Mic Capture Switch", "0"}}, true},
        MutedCase{"ac97_cd_beside_mic_off",
                  "ac97",
                  {{"Capture Source", "1 1"}, {"Mic Capture Switch", "0"}},
                  false},
        MutedCase{"switches_every_line_off", "switches", {{"Mic Capture Switch", "0 0"}}, true},
        MutedCase{"switches_line_without_volume_under_master_off",
                  "switches",
                  {{"Capture Switch", "0 0"},
                   {"CD Capture Switch", "1 1"},
                   {"Mic Capture Switch", "0 0"}},
                  true},
        MutedCase{"switches_one_channel_on",
                  "switches",
                  {{"Mic Capture Switch", "0 0"}, {"Line Capture Switch", "0 1"}},
                  false}),
    [](const testing::TestParamInfo<MutedCase>& info) { return info.param.label; });

TEST(AlsaMixerShapes, ChoosingAnEnumerationItemSetsOnlyTheEnumeration) {
    Rig rig("hda");
    ASSERT_TRUE(rig.choose());
    EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed("Front Mic")));
    EXPECT_THAT(rig.card.writes(), ElementsAre("Input Source = 2"));
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Front Mic"));
}

TEST(AlsaMixerShapes, MovingTheSliderSetsBothChannelsOfTheLine) {
    Rig rig("hda", {{"Capture Volume", "40 20"}});
    ASSERT_TRUE(rig.choose());
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 63 63");
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 65535);
}

// Every line of a selector of three, chosen from every starting item: the
// card's enumeration names the chosen input and reads back as that line.
// Items and lines run in opposite orders between the mixer and the
// recorder, so a reversal on either side shows on the outer items.
TEST(AlsaMixerShapes, EachLineOfASelectorRecordsFromItsOwnInput) {
    const char* const items[] = {"Mic", "Line", "Front Mic"};
    for (int start = 0; start < 3; ++start) {
        for (int chosen = 0; chosen < 3; ++chosen) {
            SCOPED_TRACE(std::string("from ") + items[start] + " to " + items[chosen]);
            Rig rig("hda", {{"Input Source", std::to_string(start)}});
            ASSERT_TRUE(rig.choose());
            EXPECT_EQ(rig.recorder.MixerLineName(rig.recorder.SelectedMixerLine()), items[start]);
            EXPECT_TRUE(rig.recorder.SelectMixerLine(rig.lineNamed(items[chosen])));
            EXPECT_EQ(rig.card.value("Input Source"), "Input Source = " + std::to_string(chosen));
            EXPECT_EQ(rig.recorder.MixerLineName(rig.recorder.SelectedMixerLine()), items[chosen]);
        }
    }
}

// The volume control of the recording line "Line" of a card, opened
// through the mixer as any caller does.
struct CaptureVolume {
    CaptureVolume() {
        EXPECT_EQ(mixer.open(handle, 0), MMSYSERR_NOERROR);
        MIXERLINE destination{};
        destination.cbStruct = sizeof destination;
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        EXPECT_EQ(mixer.getLineInfo(handle, destination, MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        MIXERLINE line{};
        for (uint32_t s = 0; s < destination.cConnections; ++s) {
            line = MIXERLINE{};
            line.cbStruct = sizeof line;
            line.dwDestination = destination.dwDestination;
            line.dwSource = s;
            mixer.getLineInfo(handle, line, MIXER_GETLINEINFOF_SOURCE);
            if (std::string(line.szName) == "Line") break;
        }
        EXPECT_STREQ(line.szName, "Line");
        MIXERCONTROL control{};
        MIXERLINECONTROLS query{};
        query.cbStruct = sizeof query;
        query.dwLineID = line.dwLineID;
        query.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        query.cControls = 1;
        query.cbmxctrl = sizeof control;
        query.pamxctrl = &control;
        EXPECT_EQ(mixer.getLineControls(handle, query, MIXER_GETLINECONTROLSF_ONEBYTYPE),
                  MMSYSERR_NOERROR);
        id = control.dwControlID;
    }

    MIXERCONTROLDETAILS details(MIXERCONTROLDETAILS_UNSIGNED* values) const {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = id;
        d.cChannels = 2;
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = values;
        return d;
    }

    std::pair<uint32_t, uint32_t> read() {
        MIXERCONTROLDETAILS_UNSIGNED values[2];
        MIXERCONTROLDETAILS d = details(values);
        EXPECT_EQ(mixer.getControlDetails(handle, d, MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
        return {values[0].dwValue, values[1].dwValue};
    }

    void write(uint32_t left, uint32_t right) {
        MIXERCONTROLDETAILS_UNSIGNED values[2] = {{left}, {right}};
        EXPECT_EQ(mixer.setControlDetails(handle, details(values), MIXER_SETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
    }

    AlsaDeviceList devices;
    AlsaMixer mixer{devices};
    HMIXER handle = 0;
    uint32_t id = 0;
};

// A line whose left and right differ keeps each side where it is, read and
// written; the recorder's slider shows the left.
TEST(AlsaMixerShapes, LeftAndRightOfAStereoLineStayOnTheirOwnSides) {
    ShapeCard card("noenum", {{"Line Capture Volume", "20 10"}});
    CaptureVolume volume;
    EXPECT_EQ(volume.read(), std::make_pair(42281u, 21140u));  // 20/31 and 10/31 of 65535
    volume.write(65535, 0);
    EXPECT_EQ(card.value("Line Capture Volume"), "Line Capture Volume = 31 0");
    EXPECT_EQ(volume.read(), std::make_pair(65535u, 0u));

    Rig rig("hda", {{"Capture Volume", "40 20"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 41610);  // 40/63 of 65535
}

TEST(AlsaMixerShapes, ABoostedSourceReadsFullScaleAndKeepsItsBoost) {
    Rig rig("pulse", {{"Capture Volume", "98304 98304"}});
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 65535);
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_THAT(rig.card.writes(), IsEmpty());
    rig.recorder.setMixerLineVolume(0);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 0 0");
}

TEST(AlsaMixerShapes, AMixerWhoseServerRestartedIsOpenedAgain) {
    Rig rig("pulse");
    ASSERT_TRUE(rig.choose());
    rig.card.restartServer();
    rig.recorder.setMixerLineVolume(0);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 0 0");
    rig.card.restartServer();
    EXPECT_EQ(rig.recorder.MixerLineVolume(), 0);
    rig.recorder.setMixerLineVolume(65535);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 65536 65536");
}

// While the server is down, one action's many queries try to reach it
// once; the next action tries again and finds it back.
TEST(AlsaMixerShapes, AMixerWhoseServerIsDownIsTriedOncePerAction) {
    Rig rig("pulse");
    ASSERT_TRUE(rig.choose());
    rig.card.stopServer();
    const int opens = rig.card.opens();
    rig.recorder.setMixerLineVolume(0);
    rig.recorder.MixerLineVolume();
    EXPECT_EQ(rig.card.opens() - opens, 1);
    QCoreApplication::processEvents();
    rig.card.startServer();
    rig.recorder.setMixerLineVolume(0);
    EXPECT_EQ(rig.card.value("Capture Volume"), "Capture Volume = 0 0");
}

}  // namespace

namespace {

// The values of one control on the card ("NAME = 1 0" gives 1, 0).
std::vector<long> valuesOn(const ShapeCard& card, const std::string& control) {
    std::vector<long> values;
    const std::string line = card.value(control);
    std::istringstream text(line.substr(std::min(line.size(), control.size() + 3)));
    for (long value = 0; text >> value;) values.push_back(value);
    return values;
}

struct CardLine {
    std::string name;
    std::string source;  // its switch, or the enumeration; empty: it always records
    int item = -1;       // its item of that enumeration; -1: a switch
    std::string volume;  // the gain the slider moves; empty: none that can move
    bool fixed = false;  // the card does not let its switch change
};

struct TableCase {
    const char* label;
    const char* shape;
    Init init;
    ShapeCard::Faults faults;
    std::vector<CardLine> lines;
    std::string master;  // the switch over every line, empty without one
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.label; }

// Whether the card records from the line, read from the card: its item named
// on any channel, its switch on on any channel, or always.
bool records(const ShapeCard& card, const CardLine& line) {
    if (line.source.empty()) return true;
    const std::vector<long> values = valuesOn(card, line.source);
    if (line.item >= 0) return std::find(values.begin(), values.end(), line.item) != values.end();
    return std::any_of(values.begin(), values.end(), [](long v) { return v != 0; });
}

bool allOn(const std::vector<long>& values) {
    return !values.empty() && std::all_of(values.begin(), values.end(), [](long v) { return v; });
}

class Table : public testing::TestWithParam<TableCase> {};

// Every line picked from every state (the card as found, and after a pick of
// each line, the line shown included): afterwards the picked line records
// on every channel and no other line does but those the card keeps on; each
// write changes a control that had to change, once; the list reads back the
// picked line, or after a refusal a line that records; "Input muted"
// follows the switches; the slider moves the line's own gain in one write.
TEST_P(Table, APickLeavesOnlyThePickedLineRecording) {
    const TableCase& c = GetParam();
    std::vector<std::string> names;
    std::vector<std::string> controls;
    for (const CardLine& line : c.lines) {
        names.push_back(line.name);
        for (const std::string& control : {line.source, line.volume})
            if (!control.empty()) controls.push_back(control);
    }
    if (!c.master.empty()) controls.push_back(c.master);
    std::vector<std::string> refusing;
    for (const auto& [control, error] : c.faults.refuse) refusing.push_back(control);
    for (int start = -1; start < static_cast<int>(c.lines.size()); ++start) {
        for (size_t chosen = 0; chosen < c.lines.size(); ++chosen) {
            SCOPED_TRACE((start < 0 ? std::string("as found") : "after " + names[start]) +
                         ", picking " + names[chosen]);
            Rig rig(c.shape, c.init, c.faults);
            ASSERT_TRUE(rig.choose());
            ASSERT_EQ(rig.lines(), names);
            if (start >= 0) rig.recorder.SelectMixerLine(start);
            std::map<std::string, std::vector<long>> before;
            for (const std::string& control : controls)
                before[control] = valuesOn(rig.card, control);
            rig.card.clearWrites();
            const bool picked = rig.recorder.SelectMixerLine(static_cast<int32_t>(chosen));

            std::vector<std::string> written;
            for (const std::string& write : rig.card.writes()) {
                const std::string control = write.substr(0, write.find(" = "));
                const bool refused = write.find("(refused)") != std::string::npos;
                EXPECT_TRUE(!refused || std::count(refusing.begin(), refusing.end(), control))
                    << "a refusal the program could have known: " << write;
                if (!refused) written.push_back(control);
            }
            std::vector<std::string> changed;
            for (const auto& [control, values] : before)
                if (valuesOn(rig.card, control) != values) changed.push_back(control);
            std::sort(written.begin(), written.end());
            EXPECT_EQ(written, changed) << "each write changes what had to change, once";

            // A line whose switch refuses keeps its state; every other line
            // is as the pick asks, whatever another refused, unless the
            // picked line itself refused to record.
            const auto wasOn = [&](const CardLine& l) {
                const std::vector<long>& v = before[l.source];
                return l.source.empty() ||
                       std::any_of(v.begin(), v.end(), [](long x) { return x; });
            };
            const CardLine& line = c.lines[chosen];
            const bool chosenRefused = std::count(refusing.begin(), refusing.end(), line.source) &&
                                       !allOn(before[line.source]);
            bool refusal = chosenRefused;
            for (size_t other = 0; other < c.lines.size(); ++other) {
                const CardLine& o = c.lines[other];
                const bool locked = std::count(refusing.begin(), refusing.end(), o.source) > 0;
                const bool kept = o.source.empty() || (o.fixed && allOn(before[o.source]));
                bool expected = chosenRefused ? wasOn(o) : other == chosen || kept;
                if (locked && (other == chosen ? !allOn(before[o.source]) : wasOn(o))) {
                    expected = wasOn(o);
                    refusal = true;
                }
                if (other == chosen && !locked && o.item < 0 && !o.source.empty()) {
                    EXPECT_TRUE(allOn(valuesOn(rig.card, o.source))) << "on every channel";
                }
                EXPECT_EQ(records(rig.card, o), expected) << o.name;
            }
            EXPECT_EQ(picked, !refusal);
            const int32_t shown = rig.recorder.SelectedMixerLine();
            ASSERT_GE(shown, 0);
            if (picked) {
                EXPECT_EQ(shown, static_cast<int32_t>(chosen));
            } else {
                EXPECT_TRUE(records(rig.card, c.lines[static_cast<size_t>(shown)]))
                    << "the list names " << names[static_cast<size_t>(shown)];
            }
            const CardLine& current = c.lines[static_cast<size_t>(shown)];
            const bool ownOff =
                current.item < 0 && !current.source.empty() && !records(rig.card, current);
            const bool masterOff =
                !c.master.empty() && !records(rig.card, {"", c.master, -1, "", false});
            EXPECT_EQ(rig.recorder.MixerLineMuted(), ownOff || masterOff);

            EXPECT_EQ(rig.recorder.MixerLineHasVolume(), !current.volume.empty());
            rig.card.clearWrites();
            const int32_t level = rig.recorder.MixerLineVolume() < 32768 ? 65535 : 0;
            rig.recorder.setMixerLineVolume(level);
            if (current.volume.empty()) {
                EXPECT_THAT(rig.card.writes(), IsEmpty());
                continue;
            }
            ASSERT_EQ(rig.card.writes().size(), 1u);
            EXPECT_EQ(rig.card.writes()[0].substr(0, current.volume.size() + 3),
                      current.volume + " = ");
            const std::vector<long> gain = valuesOn(rig.card, current.volume);
            EXPECT_TRUE(
                std::all_of(gain.begin(), gain.end(), [&](long v) { return v == gain[0]; }));
            EXPECT_EQ(rig.recorder.MixerLineVolume(), level);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Table,
    testing::Values(
        TableCase{"read_only_switch_among_lines",
                  "fixed",
                  {},
                  {},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"CD", "CD Capture Switch", -1, "CD Capture Volume", true},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"}},
                  ""},
        TableCase{
            "webcam_gain_only", "webcam", {}, {}, {{"Mic", "", -1, "Mic Capture Volume"}}, ""},
        TableCase{"master_switch_over_gains",
                  "gains",
                  {{"Capture Switch", "0 0"}},
                  {},
                  {{"Line", "", -1, "Line Capture Volume"}, {"Mic", "", -1, "Mic Capture Volume"}},
                  "Capture Switch"},
        TableCase{"gain_named_without_direction",
                  "xvolume",
                  {},
                  {},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"Mic", "Mic Capture Switch", -1, "Mic Volume"}},
                  ""},
        TableCase{"stereo_enumeration",
                  "enum2",
                  {{"Input Capture Enum", "0 2"}},
                  {},
                  {{"Mic", "Input Capture Enum", 0, "Capture Volume"},
                   {"Line", "Input Capture Enum", 1, "Capture Volume"},
                   {"CD", "Input Capture Enum", 2, "Capture Volume"}},
                  "Capture Switch"},
        TableCase{"one_item_enumeration",
                  "enum1",
                  {},
                  {},
                  {{"Mic", "Input Source", 0, "Capture Volume"}},
                  "Capture Switch"},
        TableCase{"locked_switch",
                  "noenum",
                  {{"Line Capture Switch", "1 1"}},
                  {0, 0, {}, {{"Mic Capture Switch", "EBUSY"}}},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"}},
                  "Capture Switch"},
        TableCase{"locked_among_lines",
                  "switches",
                  {{"Line Capture Switch", "1 1"}, {"CD Capture Switch", "1 1"}},
                  {0, 0, {}, {{"CD Capture Switch", "EBUSY"}}},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"CD", "CD Capture Switch", -1, ""},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"},
                   {"Aux", "Aux Capture Switch", -1, ""}},
                  "Capture Switch"},
        TableCase{"half_switched_lines",
                  "switches",
                  {{"Line Capture Switch", "0 1"}, {"Mic Capture Switch", "1 0"}},
                  {},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"CD", "CD Capture Switch", -1, ""},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"},
                   {"Aux", "Aux Capture Switch", -1, ""}},
                  "Capture Switch"},
        TableCase{"switch_without_gain_under_master_off",
                  "switches",
                  {{"Capture Switch", "0 0"},
                   {"CD Capture Switch", "1 1"},
                   {"Mic Capture Switch", "0 0"}},
                  {},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"CD", "CD Capture Switch", -1, ""},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"},
                   {"Aux", "Aux Capture Switch", -1, ""}},
                  "Capture Switch"},
        TableCase{"every_switch_off",
                  "noenum",
                  {{"Mic Capture Switch", "0"}},
                  {},
                  {{"Line", "Line Capture Switch", -1, "Line Capture Volume"},
                   {"Mic", "Mic Capture Switch", -1, "Mic Capture Volume"}},
                  "Capture Switch"}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.label; });

}  // namespace

namespace {

TEST(AlsaMixerShapes, EachLineHasTheComponentTypeOfItsName) {
    Rig rig("ac97full");
    ASSERT_TRUE(rig.choose());
    const struct {
        const char* line;
        uint32_t type;
    } cases[] = {{"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                 {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
                 {"Video", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
                 {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
                 {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                 {"Phone", MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.recorder.MixerLineType(rig.lineNamed(c.line)), static_cast<int32_t>(c.type))
            << c.line;
}

// A locked control or an I/O error refuses that one write: it is not sent
// again, the mixer is not opened again, and the read-back names the line
// that still records.
TEST(AlsaMixerShapes, ARefusedWriteIsNeitherRepeatedNorTakenForADeadCard) {
    for (const char* error : {"EBUSY", "EIO", "EPERM"}) {
        SCOPED_TRACE(error);
        Rig rig("noenum", {{"Line Capture Switch", "1 1"}, {"Mic Capture Switch", "0"}},
                {0, 0, {}, {{"Mic Capture Switch", error}, {"Line Capture Volume", error}}});
        ASSERT_TRUE(rig.choose());
        const int opens = rig.card.opens();
        EXPECT_FALSE(rig.recorder.SelectMixerLine(rig.lineNamed("Mic")));
        EXPECT_THAT(rig.card.writes(), ElementsAre("Mic Capture Switch = 1 (refused)"));
        EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Line"));
        rig.card.clearWrites();
        rig.recorder.setMixerLineVolume(0);
        EXPECT_THAT(rig.card.writes(), ElementsAre("Line Capture Volume = 0 0 (refused)"));
        EXPECT_EQ(rig.card.opens(), opens);
        EXPECT_EQ(rig.card.value("Line Capture Switch"), "Line Capture Switch = 1 1");
    }
}

// A mixer whose card is down when the device is chosen is no lost mixer: the
// device is chosen, and the next action finds the card back.
TEST(AlsaMixerShapes, AMixerThatDoesNotOpenIsTriedAgainAtTheNextAction) {
    Rig rig("usb");
    rig.card.stopServer();
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.MixerLineCount(), 0);
    QCoreApplication::processEvents();
    rig.card.startServer();
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"Mic"});
    EXPECT_TRUE(rig.recorder.MixerChanged()) << "the window is told to show it";
}

}  // namespace

namespace {

// A line the card keeps on records beside any other: the read-back names
// the line that is on by choice, and a pick of the fixed one leaves it alone.
TEST(AlsaMixerShapes, ALineTheCardKeepsOnIsTheSelectionOnlyWhenNoOtherRecords) {
    Rig rig("fixed");
    ASSERT_TRUE(rig.choose());
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("Mic"));
    rig.card.set("Mic Capture Switch", "0");
    EXPECT_EQ(rig.recorder.SelectedMixerLine(), rig.lineNamed("CD"));
    EXPECT_FALSE(rig.recorder.MixerLineMuted());
    EXPECT_THAT(rig.card.writes(), IsEmpty());
}

}  // namespace
