/*
 * Plays mixer devices out of the scripted destinations. The caps, line and controls queries write
 * their journal entry, check the handle against the open ones and let a MixerLayout built afresh
 * from destinations answer, so a test may edit the script between calls. Reading or writing a
 * control first resolves its ID through that layout into a destination, a source and a mute flag,
 * which then lead back to the live line or MUX items. Values belong to the fake and not to a
 * handle, so all open handles see the same volumes, mutes and selection.
 */
#include "fakes/FakeMixer.h"

#include <stdexcept>

void FakeMixer::setRecordingLines(std::vector<Line> lines, int32_t selected) {
    Destination playback{"Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, {}, false, {}};
    Destination recording{
        "Recording", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, std::move(lines), true, {}};
    // Counts recording.lines because lines has already been moved from.
    const int32_t count = static_cast<int32_t>(recording.lines.size());
    recording.items.assign(recording.lines.size(), 0);
    // MUX items run in the reverse order of the lines: with three lines and selected 0, item 2 is
    // set. A selected outside 0 to count - 1 leaves every item 0.
    if (selected >= 0 && selected < count)
        recording.items[static_cast<size_t>(count - 1 - selected)] = 1;
    // This replaces the whole script, so references obtained earlier from items() or line() no
    // longer hold.
    destinations = {playback, recording};
}

// Hands out the stored list of the first recording destination without sizing it to its lines,
// which itemsOf does on the next MUX read or write. Throwing makes a test that forgot its setup
// stop here.
std::vector<int32_t>& FakeMixer::items() {
    for (Destination& destination : destinations) {
        if (destination.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            return destination.items;
    }
    throw std::logic_error("the fake mixer has no recording destination");
}

// Searches the destinations in order, playback included, and the first line of that name wins, so
// duplicate names hide the later ones.
FakeMixer::Line& FakeMixer::line(const std::string& name) {
    for (Destination& destination : destinations) {
        for (Line& line : destination.lines) {
            if (line.name == name) return line;
        }
    }
    throw std::logic_error("the fake mixer has no line " + name);
}

// Each success gives a new number, even for a device that is already open, and numbers are not
// reused after close. They start at 1, so the 0 left by a refusal never matches an open mixer.
int32_t FakeMixer::open(HMIXER& handle, int32_t deviceId) {
    log("open " + std::to_string(deviceId));
    handle = 0;
    if (withoutMixer.count(deviceId)) return MMSYSERR_NODRIVER;
    handle = m_nextHandle++;
    m_open.insert(handle);
    return MMSYSERR_NOERROR;
}

int32_t FakeMixer::close(HMIXER handle) {
    log("close " + std::to_string(handle));
    // erase returns how many handles it removed, so closing the same handle twice answers
    // MMSYSERR_INVALHANDLE.
    return m_open.erase(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Copies only the shape: names, types, channel counts and which controls exist. Volumes, mute
// states and MUX items stay behind, which is why control calls must go back to destinations for
// them.
MixerLayout FakeMixer::layout() const {
    MixerLayout layout;
    for (const Destination& destination : destinations) {
        MixerLayout::Destination shape{
            destination.name, destination.componentType, {}, destination.hasMux};
        for (const Line& line : destination.lines) {
            shape.lines.push_back(
                {line.name, line.componentType, line.channels, line.hasVolume, line.hasMute});
        }
        layout.destinations.push_back(shape);
    }
    return layout;
}

int32_t FakeMixer::getDevCaps(HMIXER handle, MIXERCAPS& caps) {
    log("caps");
    if (!m_open.count(handle)) return MMSYSERR_INVALHANDLE;
    return layout().devCaps(caps);
}

int32_t FakeMixer::getLineInfo(HMIXER handle, MIXERLINE& line, uint32_t fdwInfo) {
    // Logged before the handle check and before lineInfo gets the structure, so the journal shows
    // what was asked, also for a refused call.
    switch (fdwInfo) {
        case MIXER_GETLINEINFOF_DESTINATION:
            log("line destination " + std::to_string(line.dwDestination));
            break;
        case MIXER_GETLINEINFOF_SOURCE:
            log("line source " + std::to_string(line.dwDestination) + " " +
                std::to_string(line.dwSource));
            break;
        default:
            log("line type " + std::to_string(line.dwComponentType));
    }
    if (!m_open.count(handle)) return MMSYSERR_INVALHANDLE;
    return layout().lineInfo(line, fdwInfo);
}

int32_t FakeMixer::getLineControls(HMIXER handle, MIXERLINECONTROLS& controls,
                                   uint32_t fdwControls) {
    log("controls " + std::to_string(controls.dwLineID));
    if (!m_open.count(handle)) return MMSYSERR_INVALHANDLE;
    return layout().lineControls(controls, fdwControls);
}

int32_t FakeMixer::controlOf(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                             MixerLayout::Control& control) const {
    if (!m_open.count(handle)) return MMSYSERR_INVALHANDLE;
    return layout().control(details, fdwDetails, control);
}

// destination must come from a control that controlOf resolved, as it is used as an index
// unchecked. Resizing adds zeros for missing items and drops those beyond the last line.
std::vector<int32_t>& FakeMixer::itemsOf(uint32_t destination) {
    Destination& d = destinations[destination];
    d.items.resize(d.lines.size());
    return d.items;
}

// Only for controls with source 0 or above; a negative source means the MUX and would become a
// huge index. Resizing turns a scripted volume of {30000} on a two-channel line into {30000, 0}.
FakeMixer::Line& FakeMixer::lineOf(const MixerLayout::Control& control) {
    Line& line = destinations[control.destination].lines[static_cast<size_t>(control.source)];
    line.volume.resize(line.channels);
    return line;
}

int32_t FakeMixer::getControlDetails(HMIXER handle, MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    MixerLayout::Control control;
    const int32_t result = controlOf(handle, details, fdwDetails, control);
    if (result != MMSYSERR_NOERROR) {
        // No control was resolved, so there is no line name to log, only the ID that was asked
        // for.
        log("get " + std::to_string(details.dwControlID));
        return result;
    }
    // A negative source marks the MUX, which belongs to the destination and not to one line.
    if (control.source < 0) {
        log("get MUX");
        const std::vector<int32_t>& items = itemsOf(control.destination);
        auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
        // The count comes from the item list, so paDetails must have room for one value per line.
        for (size_t k = 0; k < items.size(); ++k) values[k].fValue = items[k];
        return MMSYSERR_NOERROR;
    }
    Line& line = lineOf(control);
    if (control.mute) {
        log("get mute " + line.name);
        auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
        // Mute is kept once per line, so every requested channel reads the same value.
        for (size_t i = 0; i < details.cChannels; ++i) values[i].fValue = line.muted ? 1 : 0;
        return MMSYSERR_NOERROR;
    }
    log("get volume " + line.name);
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    for (size_t i = 0; i < details.cChannels; ++i) values[i].dwValue = line.volume[i];
    return MMSYSERR_NOERROR;
}

int32_t FakeMixer::setControlDetails(HMIXER handle, const MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    MixerLayout::Control control;
    int32_t result = controlOf(handle, details, fdwDetails, control);
    // refuseSet applies only to a call that would have worked; a closed handle still answers
    // MMSYSERR_INVALHANDLE.
    if (result == MMSYSERR_NOERROR && refuseSet) result = MMSYSERR_NOTSUPPORTED;
    if (result != MMSYSERR_NOERROR) {
        log("set " + std::to_string(details.dwControlID) + " refused");
        return result;
    }
    if (control.source < 0) {
        std::vector<int32_t>& items = itemsOf(control.destination);
        const auto* values = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
        std::string call = "set MUX";
        for (size_t k = 0; k < items.size(); ++k) {
            // The whole list is overwritten as given. Setting one item does not clear the others,
            // so the caller must send zeros for them.
            items[k] = values[k].fValue;
            call += " " + std::to_string(items[k]);
        }
        log(call);
        return MMSYSERR_NOERROR;
    }
    Line& line = lineOf(control);
    if (control.mute) {
        line.muted =
            static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails)[0].fValue != 0;
        log("set mute " + line.name + (line.muted ? " 1" : " 0"));
        return MMSYSERR_NOERROR;
    }
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    // One value sets every channel alike.
    const bool uniform = details.cChannels == 1;
    // For a two-channel line, cChannels 1 with the value 30000 stores 30000 twice and logs "set
    // volume Mic 30000 30000".
    const size_t count = uniform ? line.volume.size() : details.cChannels;
    for (size_t i = 0; i < count; ++i) line.volume[i] = values[uniform ? 0 : i].dwValue;
    std::string call = "set volume " + line.name;
    // Logs every channel of the line after the write, including those the call did not touch.
    for (uint32_t value : line.volume) call += " " + std::to_string(value);
    log(call);
    return MMSYSERR_NOERROR;
}
