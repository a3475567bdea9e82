/*
 * Checks how a described set of mixer lines answers the Windows-style mixer queries, without a
 * sound device. A caller looks up a line with lineInfo, passes its line ID to lineControls to get
 * a control, and uses that control's ID in the details given to control, which resolves it back to
 * a destination or source. The tests follow this chain and check the result codes for lines,
 * controls and details that do not match the layout.
 */
#include "platform/MixerLayout.h"

#include <gtest/gtest.h>

namespace {

// Destination 0 is for playback and 1 for recording. The last flag of a line gives it a volume,
// and the last flag of a destination gives it a MUX that chooses among its lines. Mic appears
// under both destinations, so a search by type has to pick one.
MixerLayout twoDestinations() {
    MixerLayout layout;
    layout.destinations = {
        {"Playback",
         MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
         {{"Master", MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED, 2, true},
          {"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, true}},
         false},
        {"Recording",
         MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
         {{"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, true},
          {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, false}},
         true},
    };
    return layout;
}

TEST(MixerLayout, LineQueriesByDestinationSourceAndType) {
    const MixerLayout layout = twoDestinations();
    MIXERLINE line;
    line.dwDestination = 1;
    ASSERT_EQ(layout.lineInfo(line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    // Connections count the destination's source lines; the one control is its MUX.
    EXPECT_EQ(line.cConnections, 2u);
    EXPECT_EQ(line.cControls, 1u);
    EXPECT_STREQ(line.szName, "Recording");

    // The structure is reused: dwDestination still holds 1 from the query before, so this asks for
    // the second source of Recording.
    line.dwSource = 1;
    ASSERT_EQ(layout.lineInfo(line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_STREQ(line.szName, "Line");
    EXPECT_EQ(line.cChannels, 2u);
    // This line was described without a volume, so it offers nothing.
    EXPECT_EQ(line.cControls, 0u);

    // Destinations come before sources, and earlier destinations first.
    const struct {
        uint32_t type;
        int32_t result;
        uint32_t destination;
        const char* name;
    } byType[] = {
        {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MMSYSERR_NOERROR, 1, "Recording"},
        {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MMSYSERR_NOERROR, 0, "Mic"},
        {MIXERLINE_COMPONENTTYPE_SRC_LINE, MMSYSERR_NOERROR, 1, "Line"},
        {0, MIXERR_INVALLINE, 0, ""},
    };
    // Microphone is found at destination 0 although destination 1 has one too. The row with type 0
    // matches nothing, and the structure must then keep its initial destination and empty name.
    for (const auto& c : byType) {
        MIXERLINE found;
        found.dwComponentType = c.type;
        EXPECT_EQ(layout.lineInfo(found, MIXER_GETLINEINFOF_COMPONENTTYPE), c.result) << c.type;
        EXPECT_EQ(found.dwDestination, c.destination) << c.type;
        EXPECT_STREQ(found.szName, c.name) << c.type;
    }

    // One destination past the end, one source past the end, and 0xFFFFFFFF, which is -1 when read
    // as signed and must not slip through a range check.
    for (auto [destination, source] : {std::pair{2u, 0u}, {1u, 2u}, {0u, 0xFFFFFFFFu}}) {
        MIXERLINE missing;
        missing.dwDestination = destination;
        missing.dwSource = source;
        EXPECT_EQ(layout.lineInfo(missing, MIXER_GETLINEINFOF_SOURCE), MIXERR_INVALLINE);
    }
    // The line itself is valid here, so only the unknown query flag can cause the refusal.
    EXPECT_EQ(layout.lineInfo(line, 9), MMSYSERR_INVALFLAG);
}

TEST(MixerLayout, EachLineOffersOnlyItsOwnControl) {
    MixerLayout layout = twoDestinations();
    // Finds the line first and then asks for its control of one type; a negative source means the
    // destination itself. The result of lineInfo is ignored, so pass only lines that exist. The
    // layout is captured by reference, and the change made further down is seen.
    const auto controlOf = [&](uint32_t destination, int32_t source, uint32_t type,
                               MIXERCONTROL& control) {
        MIXERLINE line;
        line.dwDestination = destination;
        line.dwSource = static_cast<uint32_t>(source);
        layout.lineInfo(line,
                        source < 0 ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE);
        MIXERLINECONTROLS query{sizeof query, line.dwLineID, type, 1, sizeof control, &control};
        return layout.lineControls(query, MIXER_GETLINECONTROLSF_ONEBYTYPE);
    };
    MIXERCONTROL control;
    ASSERT_EQ(controlOf(1, -1, MIXERCONTROL_CONTROLTYPE_MUX, control), MMSYSERR_NOERROR);
    // A MUX reports one item for each source line it can choose, while the volume below reports 0.
    EXPECT_EQ(control.cMultipleItems, 2u);
    EXPECT_EQ(control.dwControlType, MIXERCONTROL_CONTROLTYPE_MUX);
    ASSERT_EQ(controlOf(1, 0, MIXERCONTROL_CONTROLTYPE_VOLUME, control), MMSYSERR_NOERROR);
    EXPECT_EQ(control.cMultipleItems, 0u);
    EXPECT_EQ(controlOf(1, 1, MIXERCONTROL_CONTROLTYPE_VOLUME, control), MIXERR_INVALCONTROL);
    EXPECT_EQ(controlOf(1, 0, MIXERCONTROL_CONTROLTYPE_MUX, control), MIXERR_INVALCONTROL);
    EXPECT_EQ(controlOf(0, -1, MIXERCONTROL_CONTROLTYPE_MUX, control), MIXERR_INVALCONTROL);

    // A MUX needs a line to choose.
    layout.destinations[1].lines.clear();
    EXPECT_EQ(controlOf(1, -1, MIXERCONTROL_CONTROLTYPE_MUX, control), MIXERR_INVALCONTROL);
}

TEST(MixerLayout, DetailsMustFitTheirControl) {
    const MixerLayout layout = twoDestinations();
    // A line ID holds the destination in its upper 16 bits. The lower bits are 0 for the
    // destination itself and the source index plus one for a source, so source 0 of destination 1
    // is (1 << 16) | 1. The same number serves as the control ID here.
    const uint32_t mux = 1u << 16;              // the recording destination's line ID
    const uint32_t micVolume = (1u << 16) | 1;  // its first source's
    uint32_t values[4] = {};
    // After the structure size and control ID come the channel count, item count, value size and
    // value pointer. The MUX needs one channel and exactly its 2 items; the volume needs one
    // channel, 0 items, 4-byte values and a pointer that is not null. IDs of lines without such a
    // control give MIXERR_INVALCONTROL instead.
    const struct {
        MIXERCONTROLDETAILS details;
        int32_t result;
        int32_t source;
    } cases[] = {
        {{24, mux, 1, 2, 4, values}, MMSYSERR_NOERROR, -1},
        {{24, micVolume, 1, 0, 4, values}, MMSYSERR_NOERROR, 0},
        {{24, mux, 1, 3, 4, values}, MMSYSERR_INVALPARAM, -1},
        {{24, mux, 2, 2, 4, values}, MMSYSERR_INVALPARAM, -1},
        {{24, micVolume, 2, 0, 4, values}, MMSYSERR_INVALPARAM, 0},
        {{24, micVolume, 0, 0, 4, values}, MMSYSERR_INVALPARAM, 0},
        {{24, micVolume, 1, 0, 2, values}, MMSYSERR_INVALPARAM, 0},
        {{24, micVolume, 1, 0, 4, nullptr}, MMSYSERR_INVALPARAM, 0},
        {{24, (1u << 16) | 2, 1, 0, 4, values}, MIXERR_INVALCONTROL, 1},
        {{24, 0, 1, 0, 4, values}, MIXERR_INVALCONTROL, -1},
        {{24, 7u << 16, 1, 0, 4, values}, MIXERR_INVALCONTROL, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MixerLayout::Control control;
        EXPECT_EQ(layout.control(cases[i].details, MIXER_GETCONTROLDETAILSF_VALUE, control),
                  cases[i].result)
            << i;
        // The source is compared only after success, so its value in the failing rows has no
        // effect.
        if (cases[i].result == MMSYSERR_NOERROR) {
            EXPECT_EQ(control.source, cases[i].source) << i;
        }
    }
}

// A line may have a switch and no volume: its mute is offered and read.
TEST(MixerLayout, ALineWithASwitchAndNoVolumeOffersItsMute) {
    MixerLayout layout;
    // The fourth value of the line says it has no volume and the fifth that it has a switch.
    layout.destinations = {{"Recording",
                            MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                            {{"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 1, false, true}},
                            true}};
    MIXERLINE line;
    line.dwSource = 0;
    ASSERT_EQ(layout.lineInfo(line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(line.cControls, 1u);
    MIXERCONTROL control;
    for (const auto& [type, result] : {std::pair{MIXERCONTROL_CONTROLTYPE_MUTE, MMSYSERR_NOERROR},
                                       {MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERR_INVALCONTROL}}) {
        MIXERLINECONTROLS query{sizeof query, line.dwLineID, type, 1, sizeof control, &control};
        EXPECT_EQ(layout.lineControls(query, MIXER_GETLINECONTROLSF_ONEBYTYPE), result) << type;
    }
    // Asked again because the loop's last query was the refused volume; the control ID used below
    // must come from a successful one.
    MIXERLINECONTROLS query{sizeof query,   line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, 1,
                            sizeof control, &control};
    ASSERT_EQ(layout.lineControls(query, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
    int32_t value = 0;
    MixerLayout::Control which;
    EXPECT_EQ(layout.control({24, control.dwControlID, 1, 0, 4, &value},
                             MIXER_GETCONTROLDETAILSF_VALUE, which),
              MMSYSERR_NOERROR);
    // The flag tells the caller that the resolved control is the line's switch and not a volume
    // level.
    EXPECT_TRUE(which.mute);
    EXPECT_EQ(which.source, 0);
}

}  // namespace
