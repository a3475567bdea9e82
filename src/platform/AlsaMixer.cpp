/*
 * Presents the simple elements of an ALSA mixer as a Windows-style mixer with a playback and a
 * recording destination, their lines, volume controls and a source selector (MUX). Each query
 * finds its mixer through current, which first takes in pending ALSA events, and builds a new
 * Model with modelOf. MixerLayout answers questions about structure and decodes control records,
 * while the Binding at the same destination and line index leads to the element to read or write.
 * No Model outlives the call that built it, so line numbers follow the element order ALSA reports
 * at that moment.
 */
#include "platform/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "platform/AlsaDeviceList.h"
#include "platform/MixerLayout.h"

namespace {

constexpr uint32_t FullScale = 65535;
// Leaves room in the name field for the terminating NUL.
constexpr size_t NameBytes = MIXER_LONG_NAME_CHARS - 1;

// Where one line's values live.
struct Binding {
    // Null for a recording line that can be chosen but has no volume; readVolume and writeVolume
    // must not be given such a binding.
    snd_mixer_elem_t* volume = nullptr;  // element carrying the line's volume
    bool capture = true;                 // its capture volume, else its playback volume
    snd_mixer_elem_t* source = nullptr;  // capture switch or capture-source enumeration
    int enumItem = -1;                   // item of that enumeration; -1: a switch
};

struct Model {
    MixerLayout layout;
    std::vector<std::vector<Binding>> bindings;  // per destination, per line
};

// The control a details record names, with the lines of its destination.
struct Addressed {
    Model model;
    MixerLayout::Control control;
    // Refers into model, so the result is valid only while this Addressed exists, and control must
    // have been filled in first.
    const std::vector<Binding>& lines() const { return model.bindings[control.destination]; }
};

// Guesses the line's type from words in its name, ignoring case. The words are searched for
// anywhere in the name and the first match in table order wins, so "Digital Mic" is a microphone,
// not a digital input. Moving an entry changes the type of names that contain several of the
// words.
uint32_t componentTypeOf(const std::string& name) {
    static const std::pair<const char*, uint32_t> Words[] = {
        {"mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {"line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"cd", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
        {"analog", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        {"video", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        {"digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"iec958", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"spdif", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"synth", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        {"midi", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        {"beep", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        {"pc speaker", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        {"pcm", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
    };
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [word, type] : Words) {
        if (lower.find(word) != std::string::npos) return type;
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

std::string nameOf(snd_mixer_elem_t* elem) {
    std::string name = snd_mixer_selem_get_name(elem);
    const unsigned index = snd_mixer_selem_get_index(elem);
    // ALSA tells elements of equal name apart by index; the first keeps the plain name and the
    // next becomes, for example, "Capture 1".
    if (index > 0) name += " " + std::to_string(index);
    return name;
}

// Lists the channels in ascending ALSA order, which is also the order of the values in a details
// record. The result is never empty, so a line reports at least one channel.
std::vector<snd_mixer_selem_channel_id_t> channelsOf(snd_mixer_elem_t* elem, bool capture) {
    if (capture ? snd_mixer_selem_is_capture_mono(elem) : snd_mixer_selem_is_playback_mono(elem))
        return {SND_MIXER_SCHN_MONO};
    std::vector<snd_mixer_selem_channel_id_t> channels;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (capture ? snd_mixer_selem_has_capture_channel(elem, channel)
                    : snd_mixer_selem_has_playback_channel(elem, channel))
            channels.push_back(channel);
    }
    if (channels.empty()) channels.push_back(SND_MIXER_SCHN_MONO);
    return channels;
}

MixerLayout::Line lineOf(const std::string& name, const Binding& binding) {
    // Counted with the same function that readVolume and writeVolume use to index channels, so
    // that the reported count and their lists agree.
    const uint32_t channels =
        binding.volume ? static_cast<uint32_t>(channelsOf(binding.volume, binding.capture).size())
                       : 1;
    return {AlsaDeviceList::shortened(name, NameBytes), componentTypeOf(name), channels,
            binding.volume != nullptr};
}

snd_mixer_elem_t* captureVolumeNamed(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id = nullptr;
    // The id lives on this function's stack and must not be kept after the return.
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    // An element that exists but has no capture volume, such as one for playback only, counts as
    // not found, which lets the caller fall back to another name.
    return elem && snd_mixer_selem_has_capture_volume(elem) ? elem : nullptr;
}

// Turns each item of the enumeration into a recording line. All these lines share one source
// element and differ in enumItem. The volume is that of the element named like the item, or else
// of "Capture"; lines that fall back to "Capture" share a single volume, so setting it on one
// changes the others too.
void addEnumerationLines(snd_mixer_t* mixer, snd_mixer_elem_t* sources,
                         MixerLayout::Destination& recording, std::vector<Binding>& bindings) {
    const int count = snd_mixer_selem_get_enum_items(sources);
    for (int item = 0; item < count; ++item) {
        char name[128] = {};
        snd_mixer_selem_get_enum_item_name(sources, static_cast<unsigned>(item), sizeof name, name);
        snd_mixer_elem_t* volume = captureVolumeNamed(mixer, name);
        if (!volume) volume = captureVolumeNamed(mixer, "Capture");
        const Binding binding{volume, true, sources, item};
        recording.lines.push_back(lineOf(name, binding));
        bindings.push_back(binding);
    }
}

// Returns the first active enumeration that selects a capture source. Further ones, as on a card
// with several inputs, get no lines.
snd_mixer_elem_t* captureSourceEnumeration(snd_mixer_t* mixer) {
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (snd_mixer_selem_is_active(elem) && snd_mixer_selem_is_enumerated(elem) &&
            snd_mixer_selem_is_enum_capture(elem))
            return elem;
    }
    return nullptr;
}

// Builds the layout and the bindings side by side: each line pushed to a destination is matched by
// a binding pushed to its own vector, and both lists end in the order playback, recording. This
// keeps indices interchangeable between the two; a line added without its binding would send later
// controls to the wrong element.
Model modelOf(snd_mixer_t* mixer) {
    Model model;
    MixerLayout::Destination playback{"Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, {}, false};
    MixerLayout::Destination recording{"Recording", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, {}, true};
    std::vector<Binding> playbackBindings;
    std::vector<Binding> recordingBindings;
    snd_mixer_elem_t* sources = captureSourceEnumeration(mixer);
    if (sources) addEnumerationLines(mixer, sources, recording, recordingBindings);
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem)) continue;
        // Not exclusive with the recording branch below: an element with both volumes gives a line
        // in each destination.
        if (snd_mixer_selem_has_playback_volume(elem)) {
            const Binding binding{elem, false, nullptr, -1};
            playback.lines.push_back(lineOf(nameOf(elem), binding));
            playbackBindings.push_back(binding);
        }
        const bool volume = snd_mixer_selem_has_capture_volume(elem);
        const bool captureSwitch = snd_mixer_selem_has_capture_switch(elem);
        // With a capture-source enumeration the recording lines come from its items alone. Without
        // one, an element qualifies by a capture volume or a capture switch, and the binding
        // leaves whichever it lacks null.
        if (!sources && !snd_mixer_selem_is_enumerated(elem) && (volume || captureSwitch)) {
            const Binding binding{volume ? elem : nullptr, true, captureSwitch ? elem : nullptr,
                                  -1};
            recording.lines.push_back(lineOf(nameOf(elem), binding));
            recordingBindings.push_back(binding);
        }
    }
    model.layout.destinations = {playback, recording};
    model.bindings = {playbackBindings, recordingBindings};
    return model;
}

// Asks the first channel only, for an enumeration as well as for a switch. A failed query counts
// as not selected, as does a line without a source.
bool isSelected(const Binding& binding) {
    if (!binding.source) return false;
    if (binding.enumItem >= 0) {
        unsigned item = 0;
        return snd_mixer_selem_get_enum_item(binding.source, SND_MIXER_SCHN_MONO, &item) == 0 &&
               item == static_cast<unsigned>(binding.enumItem);
    }
    int on = 0;
    return snd_mixer_selem_get_capture_switch(binding.source, SND_MIXER_SCHN_MONO, &on) == 0 &&
           on != 0;
}

// Makes the chosen line the recording source, either by setting the shared enumeration to its item
// or by turning its capture switch on and the other lines' switches off.
int32_t select(const std::vector<Binding>& lines, size_t chosen) {
    const Binding& binding = lines[chosen];
    if (binding.enumItem >= 0) {
        // An enumeration holds one item per channel; set every channel it has.
        int set = 0;
        // Stops at the first channel the element refuses. If channels 0 and 1 succeed and 2 fails,
        // set is 2 and the result is success; only a refusal of channel 0 is an error.
        while (set <= SND_MIXER_SCHN_LAST &&
               snd_mixer_selem_set_enum_item(binding.source,
                                             static_cast<snd_mixer_selem_channel_id_t>(set),
                                             static_cast<unsigned>(binding.enumItem)) == 0)
            ++set;
        return set > 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }
    // Off first, so that an exclusive switch group ends with the chosen line on.
    for (size_t s = 0; s < lines.size(); ++s) {
        // The results of switching the others off are ignored; only the chosen line's own switch
        // decides the return value.
        if (s != chosen && lines[s].source)
            snd_mixer_selem_set_capture_switch_all(lines[s].source, 0);
    }
    if (binding.source && snd_mixer_selem_set_capture_switch_all(binding.source, 1) < 0)
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

struct Range {
    long min = 0;
    long max = 0;
};

Range rangeOf(const Binding& binding) {
    // Starts as 0..0, which scaledFromRaw treats as an empty range.
    Range range;
    if (binding.capture)
        snd_mixer_selem_get_capture_volume_range(binding.volume, &range.min, &range.max);
    else
        snd_mixer_selem_get_playback_volume_range(binding.volume, &range.min, &range.max);
    return range;
}

uint32_t scaledFromRaw(long raw, Range range) {
    // Avoids a division by zero for an element whose volume cannot vary.
    if (range.max <= range.min) return 0;
    raw = std::clamp(raw, range.min, range.max);
    // Maps min..max onto 0..65535, rounded to nearest. In a range of 0..31, raw 16 gives 33824.5,
    // stored as 33825; rawFromScaled turns that back into 16.
    return static_cast<uint32_t>(std::nearbyint(static_cast<double>(raw - range.min) * FullScale /
                                                static_cast<double>(range.max - range.min)));
}

long rawFromScaled(uint32_t value, Range range) {
    // Values above 65535 count as full volume, so the result cannot pass range.max.
    value = std::min(value, FullScale);
    return range.min + static_cast<long>(std::nearbyint(static_cast<double>(value) *
                                                        static_cast<double>(range.max - range.min) /
                                                        FullScale));
}

void readVolume(const Binding& binding, MIXERCONTROLDETAILS& details) {
    const Range range = rangeOf(binding);
    const auto channels = channelsOf(binding.volume, binding.capture);
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    // The caller's cChannels sets how many values are filled, so a request for one gets the first
    // channel alone. It must not exceed the element's channel count, since i indexes both arrays.
    for (size_t i = 0; i < details.cChannels; ++i) {
        long raw = 0;
        if (binding.capture)
            snd_mixer_selem_get_capture_volume(binding.volume, channels[i], &raw);
        else
            snd_mixer_selem_get_playback_volume(binding.volume, channels[i], &raw);
        values[i].dwValue = scaledFromRaw(raw, range);
    }
}

int32_t writeVolume(const Binding& binding, const MIXERCONTROLDETAILS& details) {
    const Range range = rangeOf(binding);
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    int result = 0;
    if (details.cChannels == 1) {
        // One value sets every channel alike.
        const long raw = rawFromScaled(values[0].dwValue, range);
        result = binding.capture ? snd_mixer_selem_set_capture_volume_all(binding.volume, raw)
                                 : snd_mixer_selem_set_playback_volume_all(binding.volume, raw);
        return result < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }
    const auto channels = channelsOf(binding.volume, binding.capture);
    // Stops at the first failing channel; the channels before it keep their new volume.
    for (size_t i = 0; i < details.cChannels && result >= 0; ++i) {
        const long raw = rawFromScaled(values[i].dwValue, range);
        result = binding.capture
                     ? snd_mixer_selem_set_capture_volume(binding.volume, channels[i], raw)
                     : snd_mixer_selem_set_playback_volume(binding.volume, channels[i], raw);
    }
    return result < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

// The line of MUX item k; the items run in the reverse order of the lines.
size_t lineOfItem(size_t item, size_t count) { return count - 1 - item; }

// MMSYSERR_NOERROR with target filled; MMSYSERR_INVALHANDLE without a mixer, or the
// layout's error for details that name no control.
int32_t addressOf(snd_mixer_t* mixer, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                  Addressed& target) {
    if (!mixer) return MMSYSERR_INVALHANDLE;
    // The model is stored in target, not in a local, because the caller goes on to use its
    // bindings after the control has been decoded.
    target.model = modelOf(mixer);
    return target.model.layout.control(details, fdwDetails, target.control);
}

}  // namespace

AlsaMixer::~AlsaMixer() {
    for (auto& [handle, mixer] : m_open) snd_mixer_close(mixer);
}

int32_t AlsaMixer::open(HMIXER& handle, int32_t deviceId) {
    // Cleared first, so every failure below leaves the caller with handle 0.
    handle = 0;
    AlsaDeviceList::Device device;
    if (!AlsaDeviceList::find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return MMSYSERR_NOMEM;
    // The order is fixed by ALSA: attach the card, register the simple element class, then load,
    // which creates the elements. Once snd_mixer_open has succeeded, a failure in any of these
    // steps must close the mixer, as it is not yet in m_open.
    if (snd_mixer_attach(mixer, device.control.c_str()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        return MMSYSERR_NODRIVER;
    }
    handle = m_nextHandle++;
    m_open[handle] = mixer;
    return MMSYSERR_NOERROR;
}

int32_t AlsaMixer::close(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return MMSYSERR_INVALHANDLE;
    snd_mixer_close(found->second);
    m_open.erase(found);
    return MMSYSERR_NOERROR;
}

// Returns the open mixer of the handle, or null for an unknown one. Handling the queued events
// first brings in changes made by other programs, so the values and elements read next are up to
// date.
_snd_mixer* AlsaMixer::current(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return nullptr;
    // The mixer's control device is non-blocking: this returns once the queue is empty.
    snd_mixer_handle_events(found->second);
    return found->second;
}

int32_t AlsaMixer::getDevCaps(HMIXER handle, MIXERCAPS& caps) {
    snd_mixer_t* mixer = current(handle);
    if (!mixer) return MMSYSERR_INVALHANDLE;
    return modelOf(mixer).layout.devCaps(caps);
}

int32_t AlsaMixer::getLineInfo(HMIXER handle, MIXERLINE& line, uint32_t fdwInfo) {
    snd_mixer_t* mixer = current(handle);
    if (!mixer) return MMSYSERR_INVALHANDLE;
    return modelOf(mixer).layout.lineInfo(line, fdwInfo);
}

int32_t AlsaMixer::getLineControls(HMIXER handle, MIXERLINECONTROLS& controls,
                                   uint32_t fdwControls) {
    snd_mixer_t* mixer = current(handle);
    if (!mixer) return MMSYSERR_INVALHANDLE;
    return modelOf(mixer).layout.lineControls(controls, fdwControls);
}

int32_t AlsaMixer::getControlDetails(HMIXER handle, MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    Addressed target;
    if (const int32_t result = addressOf(current(handle), details, fdwDetails, target))
        return result;
    const std::vector<Binding>& lines = target.lines();
    // A source of 0 or more names the line whose volume is meant; a negative one means the
    // destination's MUX.
    if (target.control.source >= 0) {
        readVolume(lines[static_cast<size_t>(target.control.source)], details);
        return MMSYSERR_NOERROR;
    }
    auto* items = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
    for (size_t k = 0; k < lines.size(); ++k)
        items[k].fValue = isSelected(lines[lineOfItem(k, lines.size())]) ? 1 : 0;
    return MMSYSERR_NOERROR;
}

int32_t AlsaMixer::setControlDetails(HMIXER handle, const MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    Addressed target;
    if (const int32_t result = addressOf(current(handle), details, fdwDetails, target))
        return result;
    const std::vector<Binding>& lines = target.lines();
    if (target.control.source >= 0)
        return writeVolume(lines[static_cast<size_t>(target.control.source)], details);
    // A MUX takes exactly one set item.
    const auto* items = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
    // Checked before anything is written, so a request with no item or several items set leaves
    // the mixer as it was.
    const auto setCount =
        std::count_if(items, items + lines.size(),
                      [](const MIXERCONTROLDETAILS_BOOLEAN& item) { return item.fValue != 0; });
    if (setCount != 1) return MIXERR_INVALVALUE;
    const size_t item = static_cast<size_t>(
        std::find_if(items, items + lines.size(),
                     [](const MIXERCONTROLDETAILS_BOOLEAN& item) { return item.fValue != 0; }) -
        items);
    return select(lines, lineOfItem(item, lines.size()));
}
