#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/WaveInRecorder.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "fakes/FakeWaveInput.h"

using testing::Contains;
using testing::IsEmpty;

namespace {

// Writes the recorder made to the mixer.
long setCount(const std::vector<std::string>& journal) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that counts selection and volume writes alike.
    return std::count_if(journal.begin(), journal.end(),
                         [](const std::string& call) { return call.rfind("mixer set", 0) == 0; });
}

class RecorderMixerTest : public testing::Test {
  protected:
    RecorderMixerTest() {
        waveIn.deviceNames = {"Card"};
        // The closing argument selects Line In, so the items start as 0, 1, 0.
        mixer.setRecordingLines({{"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1},
                                 {"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                                 {"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}},
                                1);
    }

    void choose() {
        // A failed ASSERT leaves only this helper; the calling test would run on.
        ASSERT_TRUE(recorder.SelectDevice(0));
        mixer.calls.clear();
    }

    FakeWaveInput waveIn;
    FakeMixer mixer;
    FakeMessageBox boxes;
    FakeEventLog log;
    // Declared after the four fakes it is given, since members are built in declaration order and
    // destroyed in reverse.
    WaveInRecorder recorder{waveIn, mixer, boxes, log};
};

TEST_F(RecorderMixerTest, LinesAreTheRecordingDestinationsSources) {
    choose();
    EXPECT_EQ(recorder.MixerLineCount(), 3);
    EXPECT_EQ(recorder.MixerLineName(0), "Microphone");
    EXPECT_EQ(recorder.MixerLineName(2), "CD Audio");
    EXPECT_EQ(recorder.MixerLineType(0), 0x1003);
    EXPECT_EQ(recorder.MixerLineType(2), 0x1005);
    for (int32_t past : {3, 100, -1, -2}) {
        EXPECT_EQ(recorder.MixerLineName(past), "") << past;
        // For the type, -1 is no bad index but asks for the selected line, so it is left out here.
        if (past != -1) {
            EXPECT_EQ(recorder.MixerLineType(past), 0) << past;
        }
    }
    EXPECT_EQ(setCount(mixer.calls), 0);
}

TEST_F(RecorderMixerTest, NamesStopAtTheFirstNulAndAt63Characters) {
    // The explicit length of 8 keeps the embedded NUL and the text behind it in the string.
    mixer.line("Microphone").name = std::string("Mic\0junk", 8);
    mixer.line("Line In").name = std::string(80, 'x');
    choose();
    EXPECT_EQ(recorder.MixerLineName(0), "Mic");
    EXPECT_EQ(recorder.MixerLineName(1), std::string(63, 'x'));
}

TEST_F(RecorderMixerTest, SelectingALineSetsTheItemThatStandsForItInReverseOrder) {
    choose();
    const struct {
        int32_t line;
        std::vector<int32_t> items;
    } cases[] = {{0, {0, 0, 1}}, {1, {0, 1, 0}}, {2, {1, 0, 0}}};
    for (const auto& c : cases) {
        mixer.calls.clear();
        EXPECT_TRUE(recorder.SelectMixerLine(c.line));
        EXPECT_EQ(mixer.items(), c.items) << c.line;
        EXPECT_EQ(recorder.SelectedMixerLine(), c.line);
        EXPECT_EQ(setCount(mixer.calls), 1);
    }
}

TEST_F(RecorderMixerTest, ReadBackTakesTheHighestSetItemAndTheLastLineWhenNoneIsSet) {
    choose();
    const struct {
        std::vector<int32_t> items;
        int32_t line;
    } cases[] = {{{1, 1, 0}, 1}, {{1, 0, 1}, 0}, {{0, 0, 0}, 2}, {{0, 0, 7}, 0}};
    for (const auto& c : cases) {
        mixer.items() = c.items;
        EXPECT_EQ(recorder.SelectedMixerLine(), c.line);
    }
    mixer.items() = {1, 0, 0};
    EXPECT_EQ(recorder.MixerLineType(-1), MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
    mixer.items() = {0, 1, 0};
    EXPECT_EQ(recorder.MixerLineType(-1), MIXERLINE_COMPONENTTYPE_SRC_LINE);
}

TEST_F(RecorderMixerTest, AnIndexWithoutItemWritesNothingAndStillSucceeds) {
    choose();
    // Index 3 would need item -1, and -1 would need item 3; neither exists, so the earlier
    // selection stands.
    for (int32_t index : {3, -1, 50}) {
        EXPECT_TRUE(recorder.SelectMixerLine(index));
        EXPECT_EQ(setCount(mixer.calls), 0) << index;
    }
    EXPECT_EQ(mixer.items(), (std::vector<int32_t>{0, 1, 0}));
}

TEST_F(RecorderMixerTest, WithoutMuxSelectingFailsAndTheLastLineReadsAsSelected) {
    // Without the mux there are no items to read, which gives the same answer as items that are
    // all zero: the last line.
    mixer.destinations[1].hasMux = false;
    choose();
    EXPECT_FALSE(recorder.SelectMixerLine(0));
    EXPECT_EQ(setCount(mixer.calls), 0);
    EXPECT_EQ(recorder.SelectedMixerLine(), 2);
    EXPECT_EQ(recorder.MixerLineCount(), 3);
}

TEST_F(RecorderMixerTest, ARefusedSelectionIsReported) {
    choose();
    mixer.refuseSet = true;
    EXPECT_FALSE(recorder.SelectMixerLine(0));
    EXPECT_EQ(mixer.items(), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(recorder.SelectedMixerLine(), 1);
    recorder.setMixerLineVolume(5);
    EXPECT_EQ(recorder.MixerLineVolume(), 0);
}

TEST_F(RecorderMixerTest, RecordingDestinationFirstStillSelects) {
    // This moves the recording destination from index 1 to 0, so the recorder must find it by its
    // type and not by position.
    mixer.destinations.erase(mixer.destinations.begin());
    choose();
    EXPECT_TRUE(recorder.SelectMixerLine(2));
    EXPECT_EQ(mixer.items(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(recorder.SelectedMixerLine(), 2);
}

TEST_F(RecorderMixerTest, VolumeOfTheSelectedLineIsWrittenAlikeToEveryChannel) {
    choose();
    recorder.setMixerLineVolume(30000);
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>{30000, 30000}));
    EXPECT_THAT(mixer.calls, Contains("mixer set volume Line In 30000 30000"));
    EXPECT_EQ(recorder.MixerLineVolume(), 30000);

    // When the channels differ, the first one is reported.
    mixer.line("Line In").volume = {1200, 4000};
    EXPECT_EQ(recorder.MixerLineVolume(), 1200);

    // Volume follows the selection: from here on the writes reach Microphone, and Line In keeps
    // its unequal pair.
    ASSERT_TRUE(recorder.SelectMixerLine(0));
    recorder.setMixerLineVolume(65535);
    EXPECT_EQ(mixer.line("Microphone").volume, (std::vector<uint32_t>{65535}));
    EXPECT_EQ(recorder.MixerLineVolume(), 65535);
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>{1200, 4000}));
}

TEST_F(RecorderMixerTest, LinesWithMoreThanTwoChannelsGetEveryChannelSet) {
    mixer.line("Line In").channels = 4;
    choose();
    recorder.setMixerLineVolume(777);
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>(4, 777)));
    EXPECT_EQ(recorder.MixerLineVolume(), 777);
}

TEST_F(RecorderMixerTest, ALineWithoutVolumeControlReadsZeroAndIsNotWritten) {
    mixer.line("Line In").hasVolume = false;
    // Non-zero values make sure that the 0 read below comes from the absent control and not from
    // the stored volume.
    mixer.line("Line In").volume = {900, 900};
    choose();
    EXPECT_EQ(recorder.MixerLineVolume(), 0);
    recorder.setMixerLineVolume(30000);
    EXPECT_EQ(setCount(mixer.calls), 0);
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>{900, 900}));
}

TEST_F(RecorderMixerTest, WithoutRecordingDestinationEverythingIsEmpty) {
    // Only the type changes and the lines stay in place, yet none of them may be reported.
    mixer.destinations[1].componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    choose();
    EXPECT_EQ(recorder.MixerLineCount(), 0);
    EXPECT_EQ(recorder.MixerLineName(0), "");
    EXPECT_EQ(recorder.MixerLineType(0), 0);
    EXPECT_EQ(recorder.MixerLineType(-1), 0);
    EXPECT_FALSE(recorder.SelectMixerLine(0));
    EXPECT_EQ(recorder.MixerLineVolume(), 0);
    recorder.setMixerLineVolume(30000);
    EXPECT_EQ(setCount(mixer.calls), 0);
}

TEST_F(RecorderMixerTest, WithNoDeviceChosenNothingIsAsked) {
    EXPECT_EQ(recorder.MixerLineCount(), 0);
    EXPECT_EQ(recorder.MixerLineName(0), "");
    EXPECT_FALSE(recorder.SelectMixerLine(0));
    // Here -1 means no selection at all, unlike a chosen device with no item set, which reports
    // its last line.
    EXPECT_EQ(recorder.SelectedMixerLine(), -1);
    EXPECT_EQ(recorder.MixerLineType(-1), 0);
    EXPECT_EQ(recorder.MixerLineType(0), 0);
    EXPECT_EQ(recorder.MixerLineVolume(), 0);
    recorder.setMixerLineVolume(30000);
    EXPECT_THAT(mixer.calls, IsEmpty());
    EXPECT_EQ(mixer.line("Line In").volume, (std::vector<uint32_t>{}));
}

TEST_F(RecorderMixerTest, EveryMemberAsksTheMixerAfresh) {
    choose();
    EXPECT_EQ(recorder.MixerLineCount(), 3);
    mixer.destinations[1].lines.pop_back();
    mixer.items() = {1, 0};
    mixer.line("Line In").volume = {42, 42};
    EXPECT_EQ(recorder.MixerLineCount(), 2);
    EXPECT_EQ(recorder.MixerLineName(2), "");
    EXPECT_EQ(recorder.SelectedMixerLine(), 1);
    EXPECT_EQ(recorder.MixerLineVolume(), 42);
}

}  // namespace
