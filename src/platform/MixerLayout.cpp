/*
 * Answers line and control queries from the destinations list alone and keeps no other state. IDs
 * tie the calls together: lineInfo hands out a line ID, lineControls turns it into a control ID,
 * and control decodes that ID and checks the caller's value buffer against it. Both decoding steps
 * go through lineOf, the inverse of lineId. IDs are built from positions in the vectors, so
 * adding, removing or reordering lines changes what an ID held by a caller refers to.
 */
#include "platform/MixerLayout.h"

#include <algorithm>
#include <cstring>

namespace {

// Destination d has line ID d << 16; its source s has (d << 16) | (s + 1).
uint32_t lineId(uint32_t destination, int32_t source) {
    // Source -1 stands for the destination itself and gives low half 0. Source 2 of destination 1
    // gives 0x10003, destination 1 itself 0x10000.
    return (destination << 16) | static_cast<uint32_t>(source + 1);
}

// Set in the ID of a line's mute, beside the line's own ID.
constexpr uint32_t MuteBit = 0x80000000u;

void setName(MIXERLINE& line, const std::string& name) {
    std::memset(line.szName, 0, sizeof line.szName);
    // copy adds no terminator. The cleared buffer and the limit of 63 bytes leave a NUL at the
    // end, and a longer name is cut.
    name.copy(line.szName, sizeof line.szName - 1);
}

}  // namespace

// The index is not checked here or in the two fill methods; callers check it first.
bool MixerLayout::hasMux(uint32_t destination) const {
    const Destination& d = destinations[destination];
    return d.mux && !d.lines.empty();
}

int32_t MixerLayout::devCaps(MIXERCAPS& caps) const {
    caps.cDestinations = static_cast<uint32_t>(destinations.size());
    return MMSYSERR_NOERROR;
}

void MixerLayout::fillDestination(MIXERLINE& line, uint32_t destination) const {
    const Destination& d = destinations[destination];
    // A destination reports the widest of its sources, and at least 1 when it has none: sources
    // with 1 and 2 channels give 2.
    uint32_t channels = 1;
    for (const Line& source : d.lines) channels = std::max(channels, source.channels);
    line.dwDestination = destination;
    line.dwSource = 0;
    line.dwLineID = lineId(destination, -1);
    line.dwComponentType = d.componentType;
    line.cChannels = channels;
    line.cConnections = static_cast<uint32_t>(d.lines.size());
    line.cControls = hasMux(destination) ? 1 : 0;
    setName(line, d.name);
}

void MixerLayout::fillSource(MIXERLINE& line, uint32_t destination, uint32_t source) const {
    const Line& s = destinations[destination].lines[source];
    line.dwDestination = destination;
    line.dwSource = source;
    line.dwLineID = lineId(destination, static_cast<int32_t>(source));
    line.dwComponentType = s.componentType;
    line.cChannels = s.channels;
    line.cConnections = 0;
    line.cControls = (s.volume ? 1 : 0) + (s.mute ? 1 : 0);
    setName(line, s.name);
}

// Two passes, so a destination of the wanted type wins even over a matching source of an earlier
// destination. Without a match, line stays unchanged.
int32_t MixerLayout::findByType(MIXERLINE& line) const {
    const uint32_t type = line.dwComponentType;
    for (uint32_t d = 0; d < destinations.size(); ++d) {
        if (destinations[d].componentType != type) continue;
        fillDestination(line, d);
        return MMSYSERR_NOERROR;
    }
    for (uint32_t d = 0; d < destinations.size(); ++d) {
        const std::vector<Line>& lines = destinations[d].lines;
        for (uint32_t s = 0; s < lines.size(); ++s) {
            if (lines[s].componentType != type) continue;
            fillSource(line, d, s);
            return MMSYSERR_NOERROR;
        }
    }
    return MIXERR_INVALLINE;
}

int32_t MixerLayout::lineInfo(MIXERLINE& line, uint32_t fdwInfo) const {
    switch (fdwInfo) {
        case MIXER_GETLINEINFOF_DESTINATION:
            if (line.dwDestination >= destinations.size()) return MIXERR_INVALLINE;
            fillDestination(line, line.dwDestination);
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_SOURCE:
            // The destination is tested first because the second test indexes with it.
            if (line.dwDestination >= destinations.size() ||
                line.dwSource >= destinations[line.dwDestination].lines.size())
                return MIXERR_INVALLINE;
            fillSource(line, line.dwDestination, line.dwSource);
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            return findByType(line);
        default:
            return MMSYSERR_INVALFLAG;
    }
}

// Splits an ID into destination and source: 0x10003 gives 1 and 2, 0x10000 gives 1 and -1. It
// writes where even when it returns false, so the result counts only on true.
bool MixerLayout::lineOf(uint32_t id, Control& where) const {
    where.destination = id >> 16;
    where.source = static_cast<int32_t>(id & 0xFFFF) - 1;
    if (where.destination >= destinations.size()) return false;
    // The size is cast to signed so that source -1 compares as smaller; in an unsigned comparison
    // it would become a huge number and every destination ID would be refused.
    return where.source < static_cast<int32_t>(destinations[where.destination].lines.size());
}

int32_t MixerLayout::lineControls(MIXERLINECONTROLS& controls, uint32_t fdwControls) const {
    if (fdwControls != MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
    if (controls.cControls < 1 || controls.pamxctrl == nullptr) return MMSYSERR_INVALPARAM;
    Control where;
    if (!lineOf(controls.dwLineID, where)) return MIXERR_INVALLINE;
    MIXERCONTROL& control = controls.pamxctrl[0];
    // A destination line can answer only for its MUX, a source line only for its volume or mute.
    if (where.source < 0) {
        if (controls.dwControlType != MIXERCONTROL_CONTROLTYPE_MUX || !hasMux(where.destination))
            return MIXERR_INVALCONTROL;
        control.cMultipleItems =
            static_cast<uint32_t>(destinations[where.destination].lines.size());
        control.dwControlID = controls.dwLineID;
    } else {
        const Line& line = destinations[where.destination].lines[static_cast<size_t>(where.source)];
        const bool volume =
            controls.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && line.volume;
        const bool mute = controls.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE && line.mute;
        if (!volume && !mute) return MIXERR_INVALCONTROL;
        control.cMultipleItems = 0;
        control.dwControlID = mute ? (controls.dwLineID | MuteBit) : controls.dwLineID;
    }
    control.dwControlType = controls.dwControlType;
    return MMSYSERR_NOERROR;
}

int32_t MixerLayout::control(const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                             Control& control) const {
    if (fdwDetails != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    const bool mute = (details.dwControlID & MuteBit) != 0;
    // The mute bit must come off before decoding, or it would end up in the destination number and
    // the lookup would fail.
    if (!lineOf(details.dwControlID & ~MuteBit, control)) return MIXERR_INVALCONTROL;
    control.mute = mute;
    if (mute && control.source < 0) return MIXERR_INVALCONTROL;
    // Both detail records, BOOLEAN and UNSIGNED, hold one 4-byte value.
    if (details.paDetails == nullptr || details.cbDetails != 4) return MMSYSERR_INVALPARAM;
    const Destination& d = destinations[control.destination];
    if (control.source < 0) {
        if (!hasMux(control.destination)) return MIXERR_INVALCONTROL;
        // A MUX is passed whole, one value per line: with 3 lines, cMultipleItems must be 3.
        const bool fits = details.cChannels == 1 && details.cMultipleItems == d.lines.size();
        return fits ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    }
    const Line& line = d.lines[static_cast<size_t>(control.source)];
    if (mute ? !line.mute : !line.volume) return MIXERR_INVALCONTROL;
    // Fewer channels than the line has are accepted: a line with 2 channels takes 1 or 2, but not
    // 0 or 3.
    const bool fits =
        details.cMultipleItems == 0 && details.cChannels >= 1 && details.cChannels <= line.channels;
    return fits ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}
