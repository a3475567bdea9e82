#include "platform/alsa/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "platform/alsa/AlsaDeviceList.h"
#include "platform/MixerLayout.h"

namespace {

constexpr uint32_t FullScale = 65535;
constexpr size_t NameBytes = MIXER_LONG_NAME_CHARS - 1;

// Where one line's values live.
struct Binding {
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
    const std::vector<Binding>& lines() const { return model.bindings[control.destination]; }
};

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
    if (index > 0) name += " " + std::to_string(index);
    return name;
}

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
    const uint32_t channels =
        binding.volume ? static_cast<uint32_t>(channelsOf(binding.volume, binding.capture).size())
                       : 1;
    return {AlsaDeviceList::shortened(name, NameBytes), componentTypeOf(name), channels,
            binding.volume != nullptr};
}

snd_mixer_elem_t* captureVolumeNamed(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    return elem && snd_mixer_selem_has_capture_volume(elem) ? elem : nullptr;
}

// The line's own capture volume, else the recording master's.
snd_mixer_elem_t* lineVolume(snd_mixer_t* mixer, snd_mixer_elem_t* own) {
    if (own && snd_mixer_selem_has_capture_volume(own)) return own;
    return captureVolumeNamed(mixer, "Capture");
}

void addEnumerationLines(snd_mixer_t* mixer, snd_mixer_elem_t* sources,
                         MixerLayout::Destination& recording, std::vector<Binding>& bindings) {
    const int count = snd_mixer_selem_get_enum_items(sources);
    for (int item = 0; item < count; ++item) {
        char name[128] = {};
        snd_mixer_selem_get_enum_item_name(sources, static_cast<unsigned>(item), sizeof name, name);
        const Binding binding{lineVolume(mixer, captureVolumeNamed(mixer, name)), true, sources,
                              item};
        recording.lines.push_back(lineOf(name, binding));
        bindings.push_back(binding);
    }
}

snd_mixer_elem_t* captureSourceEnumeration(snd_mixer_t* mixer) {
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (snd_mixer_selem_is_active(elem) && snd_mixer_selem_is_enumerated(elem) &&
            snd_mixer_selem_is_enum_capture(elem))
            return elem;
    }
    return nullptr;
}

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
        if (snd_mixer_selem_has_playback_volume(elem)) {
            const Binding binding{elem, false, nullptr, -1};
            playback.lines.push_back(lineOf(nameOf(elem), binding));
            playbackBindings.push_back(binding);
        }
        // A line is what can be chosen as the source: without an enumeration,
        // an element with a capture switch. Gains without one are no lines.
        if (!sources && !snd_mixer_selem_is_enumerated(elem) &&
            snd_mixer_selem_has_capture_switch(elem)) {
            const Binding binding{lineVolume(mixer, elem), true, elem, -1};
            recording.lines.push_back(lineOf(nameOf(elem), binding));
            recordingBindings.push_back(binding);
        }
    }
    model.layout.destinations = {playback, recording};
    model.bindings = {playbackBindings, recordingBindings};
    return model;
}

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

bool switchedOn(snd_mixer_elem_t* elem) {
    for (const snd_mixer_selem_channel_id_t channel : channelsOf(elem, true)) {
        int on = 0;
        if (snd_mixer_selem_get_capture_switch(elem, channel, &on) < 0 || !on) return false;
    }
    return true;
}

bool sameExclusiveGroup(snd_mixer_elem_t* a, snd_mixer_elem_t* b) {
    return snd_mixer_selem_has_capture_switch_exclusive(a) &&
           snd_mixer_selem_has_capture_switch_exclusive(b) &&
           snd_mixer_selem_get_capture_group(a) == snd_mixer_selem_get_capture_group(b);
}

// Sets the enumeration's channels that do not yet name item.
int32_t selectItem(snd_mixer_elem_t* sources, unsigned item) {
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        unsigned current = 0;
        if (snd_mixer_selem_get_enum_item(sources, channel, &current) < 0) break;
        if (current != item && snd_mixer_selem_set_enum_item(sources, channel, item) < 0)
            return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

// Makes the chosen line the source, changing only what is not already so:
// the enumeration, or the line's capture switch and the switches of its
// exclusive group. Switches outside the group (a master "Capture" among
// them) are left alone.
int32_t select(const std::vector<Binding>& lines, size_t chosen) {
    const Binding& binding = lines[chosen];
    if (binding.enumItem >= 0) return selectItem(binding.source, static_cast<unsigned>(binding.enumItem));
    // Off first, so that the group ends with the chosen line on.
    for (size_t s = 0; s < lines.size(); ++s) {
        snd_mixer_elem_t* other = lines[s].source;
        if (s != chosen && other && other != binding.source &&
            sameExclusiveGroup(other, binding.source) && isSelected(lines[s]))
            snd_mixer_selem_set_capture_switch_all(other, 0);
    }
    if (!switchedOn(binding.source) &&
        snd_mixer_selem_set_capture_switch_all(binding.source, 1) < 0)
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

struct Range {
    long min = 0;
    long max = 0;
};

Range rangeOf(const Binding& binding) {
    Range range;
    if (binding.capture)
        snd_mixer_selem_get_capture_volume_range(binding.volume, &range.min, &range.max);
    else
        snd_mixer_selem_get_playback_volume_range(binding.volume, &range.min, &range.max);
    return range;
}

uint32_t scaledFromRaw(long raw, Range range) {
    if (range.max <= range.min) return 0;
    raw = std::clamp(raw, range.min, range.max);
    return static_cast<uint32_t>(std::nearbyint(static_cast<double>(raw - range.min) * FullScale /
                                                static_cast<double>(range.max - range.min)));
}

long rawFromScaled(uint32_t value, Range range) {
    value = std::min(value, FullScale);
    return range.min + static_cast<long>(std::nearbyint(static_cast<double>(value) *
                                                        static_cast<double>(range.max - range.min) /
                                                        FullScale));
}

long rawVolume(const Binding& binding, snd_mixer_selem_channel_id_t channel) {
    long raw = 0;
    if (binding.capture)
        snd_mixer_selem_get_capture_volume(binding.volume, channel, &raw);
    else
        snd_mixer_selem_get_playback_volume(binding.volume, channel, &raw);
    return raw;
}

// A channel is written only when the value differs from what it reads as:
// writing back what was read changes nothing, also where the read was
// clamped (a source boosted above full scale) or rounded.
int32_t writeVolume(const Binding& binding, const MIXERCONTROLDETAILS& details) {
    const Range range = rangeOf(binding);
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    const auto channels = channelsOf(binding.volume, binding.capture);
    // One value sets every channel alike.
    const size_t count = details.cChannels == 1 ? channels.size()
                                                : std::min<size_t>(details.cChannels, channels.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = values[details.cChannels == 1 ? 0 : i].dwValue;
        if (scaledFromRaw(rawVolume(binding, channels[i]), range) == std::min(value, FullScale))
            continue;
        const long raw = rawFromScaled(value, range);
        const int result =
            binding.capture ? snd_mixer_selem_set_capture_volume(binding.volume, channels[i], raw)
                            : snd_mixer_selem_set_playback_volume(binding.volume, channels[i], raw);
        if (result < 0) return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

void readVolume(const Binding& binding, MIXERCONTROLDETAILS& details) {
    const Range range = rangeOf(binding);
    const auto channels = channelsOf(binding.volume, binding.capture);
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    for (size_t i = 0; i < details.cChannels; ++i)
        values[i].dwValue = scaledFromRaw(rawVolume(binding, channels[std::min(i, channels.size() - 1)]), range);
}

// The line of MUX item k; the items run in the reverse order of the lines.
size_t lineOfItem(size_t item, size_t count) { return count - 1 - item; }

// MMSYSERR_NOERROR with target filled; MMSYSERR_INVALHANDLE without a mixer, or the
// layout's error for details that name no control.
int32_t addressOf(snd_mixer_t* mixer, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                  Addressed& target) {
    if (!mixer) return MMSYSERR_INVALHANDLE;
    target.model = modelOf(mixer);
    return target.model.layout.control(details, fdwDetails, target.control);
}

_snd_mixer* openMixer(const std::string& control, int32_t& result) {
    snd_mixer_t* mixer = nullptr;
    result = MMSYSERR_NOMEM;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    if (snd_mixer_attach(mixer, control.c_str()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        result = MMSYSERR_NODRIVER;
        return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return mixer;
}

}  // namespace

AlsaMixer::~AlsaMixer() {
    for (auto& [handle, open] : m_open) snd_mixer_close(open.mixer);
}

int32_t AlsaMixer::open(HMIXER& handle, int32_t deviceId) {
    handle = 0;
    AlsaDeviceList::Device device;
    if (!AlsaDeviceList::find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    int32_t result = MMSYSERR_NOERROR;
    snd_mixer_t* mixer = openMixer(device.control, result);
    if (!mixer) return result;
    handle = m_nextHandle++;
    m_open[handle] = {mixer, device.control};
    return MMSYSERR_NOERROR;
}

int32_t AlsaMixer::close(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return MMSYSERR_INVALHANDLE;
    snd_mixer_close(found->second.mixer);
    m_open.erase(found);
    return MMSYSERR_NOERROR;
}

bool AlsaMixer::reopen(OpenMixer& open) {
    int32_t result = MMSYSERR_NOERROR;
    snd_mixer_t* mixer = openMixer(open.control, result);
    if (!mixer) return false;
    snd_mixer_close(open.mixer);
    open.mixer = mixer;
    return true;
}

_snd_mixer* AlsaMixer::current(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return nullptr;
    // The mixer's control device is non-blocking: this returns once the queue
    // is empty. It fails when the device went away (its sound server
    // restarted): the mixer is opened again, as its old values are stale and
    // writes to it would be lost.
    if (snd_mixer_handle_events(found->second.mixer) < 0) reopen(found->second);
    return found->second.mixer;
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
    const int32_t result = write(handle, details, fdwDetails);
    // A write the device refused may be one to a mixer whose sound server
    // restarted without a word: open it again and write once more.
    if (result != MMSYSERR_ERROR || !reopen(m_open[handle])) return result;
    return write(handle, details, fdwDetails);
}

int32_t AlsaMixer::write(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails) {
    Addressed target;
    if (const int32_t result = addressOf(current(handle), details, fdwDetails, target))
        return result;
    const std::vector<Binding>& lines = target.lines();
    if (target.control.source >= 0)
        return writeVolume(lines[static_cast<size_t>(target.control.source)], details);
    // A MUX takes exactly one set item.
    const auto* items = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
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
