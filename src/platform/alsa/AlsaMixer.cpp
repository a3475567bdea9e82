#include "platform/alsa/AlsaMixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <QTimer>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/MixerLayout.h"
#include "platform/alsa/AlsaDeviceList.h"

namespace {

constexpr uint32_t FullScale = 65535;
constexpr size_t NameBytes = MIXER_LONG_NAME_CHARS - 1;

// Where one line's values live.
struct Binding {
    snd_mixer_elem_t* volume = nullptr;  // element carrying the line's volume
    bool capture = true;                 // its capture volume, else its playback volume
    snd_mixer_elem_t* source = nullptr;  // capture switch or capture-source enumeration
    snd_hctl_elem_t* group = nullptr;    // or the control of that enumeration
    int enumItem = -1;                   // item of that enumeration; -1: a switch
    // Capture switches that silence the line when off: its own, and the
    // recording master's.
    snd_mixer_elem_t* ownSwitch = nullptr;
    snd_mixer_elem_t* masterSwitch = nullptr;
    // A switch the program cannot change (read-only), or none at all: the
    // line records, or stays silent, whichever line is picked.
    bool fixed = false;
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

// How a failed ALSA call is taken: the card gone (its sound server ended,
// the device was unplugged), or a refusal of that one call (a read-only or
// locked control, a value out of range, an I/O error of the codec).
bool cardGone(int error) { return error == -ENODEV || error == -EBADFD || error == -ENXIO; }

int32_t resultOf(int error) {
    if (error >= 0) return MMSYSERR_NOERROR;
    return cardGone(error) ? MMSYSERR_NODRIVER : MMSYSERR_NOTSUPPORTED;
}

uint32_t componentTypeOf(const std::string& name) {
    static const std::pair<const char*, uint32_t> Words[] = {
        {"mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {"line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"cd", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"phone", MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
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
    if (index > 0) name.append(1, ' ').append(std::to_string(index));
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

struct Range {
    long min = 0;
    long max = 0;
};

snd_hctl_elem_t* captureControl(snd_hctl_t* hctl, snd_mixer_elem_t* elem, const char* kind);
bool writable(snd_hctl_elem_t* control);

Range rangeOf(const Binding& binding) {
    Range range;
    if (binding.capture)
        snd_mixer_selem_get_capture_volume_range(binding.volume, &range.min, &range.max);
    else
        snd_mixer_selem_get_playback_volume_range(binding.volume, &range.min, &range.max);
    return range;
}

// A gain of no range, or one the card does not let change, cannot move:
// the line offers no volume.
MixerLayout::Line lineOf(const std::string& name, const Binding& binding, snd_hctl_t* hctl) {
    snd_hctl_elem_t* control = binding.volume && binding.capture
                                   ? captureControl(hctl, binding.volume, "Volume")
                                   : nullptr;
    const bool volume = binding.volume != nullptr && rangeOf(binding).max > rangeOf(binding).min &&
                        (!control || writable(control));
    const uint32_t channels =
        volume ? static_cast<uint32_t>(channelsOf(binding.volume, binding.capture).size()) : 1;
    return {AlsaDeviceList::shortened(name, NameBytes), componentTypeOf(name), channels, volume,
            binding.ownSwitch || binding.masterSwitch};
}

snd_mixer_elem_t* elementNamed(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, 0);
    return snd_mixer_find_selem(mixer, id);
}

snd_mixer_elem_t* captureVolumeNamed(snd_mixer_t* mixer, const char* name) {
    snd_mixer_elem_t* elem = elementNamed(mixer, name);
    return elem && snd_mixer_selem_has_capture_volume(elem) ? elem : nullptr;
}

snd_mixer_elem_t* captureSwitchNamed(snd_mixer_t* mixer, const char* name) {
    snd_mixer_elem_t* elem = elementNamed(mixer, name);
    return elem && snd_mixer_selem_has_capture_switch(elem) ? elem : nullptr;
}

// The recording master's switch, unless it is the line's own.
snd_mixer_elem_t* masterSwitchBeside(snd_mixer_t* mixer, snd_mixer_elem_t* own) {
    snd_mixer_elem_t* master = captureSwitchNamed(mixer, "Capture");
    return master == own ? nullptr : master;
}

// The line's own capture volume, else the recording master's.
snd_mixer_elem_t* lineVolume(snd_mixer_t* mixer, snd_mixer_elem_t* own) {
    if (own && snd_mixer_selem_has_capture_volume(own)) return own;
    return captureVolumeNamed(mixer, "Capture");
}

snd_hctl_elem_t* controlNamed(snd_hctl_t* hctl, const std::string& name, unsigned index) {
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, name.c_str());
    snd_ctl_elem_id_set_index(id, index);
    return snd_hctl_find_elem(hctl, id);
}

// The control behind a simple element's capture "Switch" or "Volume": "X
// Capture Volume", else the simple mixer's "X Volume" of both directions.
// The simple mixer writes an element channel by channel and rewrites all its
// controls each time (a switch rewrites the volume beside it); a pick or a
// slider move writes the one control it changes, once.
snd_hctl_elem_t* captureControl(snd_hctl_t* hctl, snd_mixer_elem_t* elem, const char* kind) {
    if (!hctl) return nullptr;
    const std::string name = snd_mixer_selem_get_name(elem);
    const unsigned index = snd_mixer_selem_get_index(elem);
    if (name == "Capture") return controlNamed(hctl, name + " " + kind, index);
    if (snd_hctl_elem_t* control = controlNamed(hctl, name + " Capture " + kind, index))
        return control;
    return controlNamed(hctl, name + " " + kind, index);
}

bool isEnumerated(snd_hctl_elem_t* control) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    return snd_hctl_elem_info(control, info) == 0 &&
           snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED;
}

// The control behind a capture-source enumeration ("Input Source", "X
// Capture Enum"), written in one go for every channel.
snd_hctl_elem_t* enumerationControl(snd_hctl_t* hctl, snd_mixer_elem_t* elem) {
    if (!hctl) return nullptr;
    const std::string name = snd_mixer_selem_get_name(elem);
    const unsigned index = snd_mixer_selem_get_index(elem);
    for (const std::string& candidate : {name + " Capture Enum", name + " Enum", name}) {
        snd_hctl_elem_t* control = controlNamed(hctl, candidate, index);
        if (control && isEnumerated(control)) return control;
    }
    return nullptr;
}

// Whether the card lets the program change the control.
bool writable(snd_hctl_elem_t* control) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    return snd_hctl_elem_info(control, info) == 0 && snd_ctl_elem_info_is_writable(info);
}

bool switchFixed(snd_hctl_t* hctl, snd_mixer_elem_t* elem) {
    snd_hctl_elem_t* control = captureControl(hctl, elem, "Switch");
    return control && !writable(control);
}

void addLine(MixerLayout::Destination& destination, std::vector<Binding>& bindings,
             const std::string& name, const Binding& binding, snd_hctl_t* hctl) {
    destination.lines.push_back(lineOf(name, binding, hctl));
    bindings.push_back(binding);
}

void addEnumerationLines(snd_mixer_t* mixer, snd_hctl_t* hctl, snd_mixer_elem_t* sources,
                         MixerLayout::Destination& recording, std::vector<Binding>& bindings) {
    const int count = snd_mixer_selem_get_enum_items(sources);
    snd_hctl_elem_t* control = enumerationControl(hctl, sources);
    for (int item = 0; item < count; ++item) {
        char name[128] = {};
        snd_mixer_selem_get_enum_item_name(sources, static_cast<unsigned>(item), sizeof name, name);
        snd_mixer_elem_t* own = captureSwitchNamed(mixer, name);
        addLine(recording, bindings, name,
                {lineVolume(mixer, captureVolumeNamed(mixer, name)), true, sources, control, item,
                 own, masterSwitchBeside(mixer, own)},
                hctl);
    }
}

// The enumeration that chooses the first converter's source ("Input Source"
// index 0 of an HD-audio codec); a second converter's is not the default input's.
snd_mixer_elem_t* captureSourceEnumeration(snd_mixer_t* mixer) {
    snd_mixer_elem_t* found = nullptr;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (snd_mixer_selem_is_active(elem) && snd_mixer_selem_is_enumerated(elem) &&
            snd_mixer_selem_is_enum_capture(elem) &&
            (!found || snd_mixer_selem_get_index(elem) < snd_mixer_selem_get_index(found)))
            found = elem;
    }
    return found;
}

// An AC'97 "Capture Source": the simple mixer shows its items as an
// exclusive group of switches, merged with any switch of the same name
// ("Mic Capture Switch"), so a pick writes the control itself.
snd_hctl_elem_t* captureSourceGroup(snd_hctl_t* hctl) {
    if (!hctl) return nullptr;
    return controlNamed(hctl, "Capture Source", 0);
}

void addGroupLines(snd_mixer_t* mixer, snd_hctl_t* hctl, snd_hctl_elem_t* group,
                   MixerLayout::Destination& recording, std::vector<Binding>& bindings) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    if (snd_hctl_elem_info(group, info) < 0 ||
        snd_ctl_elem_info_get_type(info) != SND_CTL_ELEM_TYPE_ENUMERATED)
        return;
    const unsigned count = snd_ctl_elem_info_get_items(info);
    for (unsigned item = 0; item < count; ++item) {
        snd_ctl_elem_info_set_item(info, item);
        if (snd_hctl_elem_info(group, info) < 0) return;
        const std::string name = snd_ctl_elem_info_get_item_name(info);
        snd_mixer_elem_t* own = captureSwitchNamed(mixer, name.c_str());
        addLine(recording, bindings, name,
                {lineVolume(mixer, captureVolumeNamed(mixer, name.c_str())), true, nullptr, group,
                 static_cast<int>(item), own, masterSwitchBeside(mixer, own)},
                hctl);
    }
}

bool isMaster(snd_mixer_elem_t* elem) {
    return std::string(snd_mixer_selem_get_name(elem)) == "Capture" &&
           snd_mixer_selem_get_index(elem) == 0;
}

// Without a source enumeration, the lines are the inputs with a capture
// switch of their own. A master "Capture" switch is one of them only where
// it is the card's only one (a sound server's control device). Where no
// input has a switch of its own, every input gain is a line (a webcam's
// microphone, inputs under one master switch); beside switched inputs a gain
// without a switch (a boost) is none.
void addSwitchLines(snd_mixer_t* mixer, snd_hctl_t* hctl, MixerLayout::Destination& recording,
                    std::vector<Binding>& bindings) {
    std::vector<snd_mixer_elem_t*> switched;
    std::vector<snd_mixer_elem_t*> gains;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem) || snd_mixer_selem_is_enumerated(elem)) continue;
        if (snd_mixer_selem_has_capture_switch(elem) && !snd_mixer_selem_has_common_switch(elem))
            switched.push_back(elem);
        else if (snd_mixer_selem_has_capture_volume(elem) && !isMaster(elem))
            gains.push_back(elem);
    }
    const bool onlyMaster = switched.size() == 1 && isMaster(switched[0]);
    if (switched.empty() || (onlyMaster && !gains.empty())) {
        for (snd_mixer_elem_t* elem : gains) {
            addLine(recording, bindings, nameOf(elem),
                    {elem, true, nullptr, nullptr, -1, nullptr, masterSwitchBeside(mixer, nullptr),
                     true},
                    hctl);
        }
        return;
    }
    for (snd_mixer_elem_t* elem : switched) {
        if (switched.size() > 1 && isMaster(elem)) continue;
        addLine(recording, bindings, nameOf(elem),
                {lineVolume(mixer, elem), true, elem, nullptr, -1, elem,
                 masterSwitchBeside(mixer, elem), switchFixed(hctl, elem)},
                hctl);
    }
}

Model modelOf(snd_mixer_t* mixer, snd_hctl_t* hctl) {
    Model model;
    MixerLayout::Destination playback{"Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, {}, false};
    MixerLayout::Destination recording{"Recording", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, {}, true};
    std::vector<Binding> playbackBindings;
    std::vector<Binding> recordingBindings;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (snd_mixer_selem_is_active(elem) && snd_mixer_selem_has_playback_volume(elem))
            addLine(playback, playbackBindings, nameOf(elem), {elem, false, nullptr, nullptr, -1},
                    hctl);
    }
    if (snd_mixer_elem_t* sources = captureSourceEnumeration(mixer))
        addEnumerationLines(mixer, hctl, sources, recording, recordingBindings);
    else if (snd_hctl_elem_t* group = captureSourceGroup(hctl))
        addGroupLines(mixer, hctl, group, recording, recordingBindings);
    else
        addSwitchLines(mixer, hctl, recording, recordingBindings);
    model.layout.destinations = {playback, recording};
    model.bindings = {playbackBindings, recordingBindings};
    return model;
}

// Every channel of an integer, boolean or enumerated control, read from the
// card; false when the read fails.
bool readControl(snd_hctl_elem_t* control, std::vector<long>& values) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    if (snd_hctl_elem_info(control, info) < 0 || snd_hctl_elem_read(control, value) < 0)
        return false;
    const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
    values.clear();
    for (unsigned c = 0; c < snd_ctl_elem_info_get_count(info); ++c) {
        if (type == SND_CTL_ELEM_TYPE_BOOLEAN)
            values.push_back(snd_ctl_elem_value_get_boolean(value, c));
        else if (type == SND_CTL_ELEM_TYPE_ENUMERATED)
            values.push_back(snd_ctl_elem_value_get_enumerated(value, c));
        else
            values.push_back(snd_ctl_elem_value_get_integer(value, c));
    }
    return !values.empty();
}

// A capture switch on each channel: read from the card where its control is
// known (the simple mixer's copy lags behind a write until the card's event
// arrives), else the simple mixer's.
struct Switch {
    bool any = false;
    bool all = true;
};

std::optional<Switch> switchOf(snd_hctl_t* hctl, snd_mixer_elem_t* elem) {
    std::vector<long> values;
    if (snd_hctl_elem_t* control = captureControl(hctl, elem, "Switch")) {
        if (!readControl(control, values)) return std::nullopt;
    } else {
        for (const snd_mixer_selem_channel_id_t channel : channelsOf(elem, true)) {
            int on = 0;
            snd_mixer_selem_get_capture_switch(elem, channel, &on);
            values.push_back(on);
        }
    }
    Switch result;
    for (const long on : values) {
        result.any = result.any || on != 0;
        result.all = result.all && on != 0;
    }
    return result;
}

// The item an enumeration names on each channel.
std::optional<std::vector<long>> itemsOf(const Binding& binding) {
    std::vector<long> items;
    if (binding.group) {
        if (!readControl(binding.group, items)) return std::nullopt;
        return items;
    }
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        unsigned item = 0;
        if (snd_mixer_selem_get_enum_item(binding.source,
                                          static_cast<snd_mixer_selem_channel_id_t>(c), &item) < 0)
            break;
        items.push_back(item);
    }
    return items;
}

// Whether the line is a source of the recording: the item its enumeration
// names (on any channel), a switch that is on, or a line without a switch.
std::optional<bool> isSelected(const Binding& binding, snd_hctl_t* hctl) {
    if (binding.enumItem >= 0) {
        const auto items = itemsOf(binding);
        if (!items) return std::nullopt;
        return std::find(items->begin(), items->end(), binding.enumItem) != items->end();
    }
    if (!binding.source) return true;
    const auto state = switchOf(hctl, binding.source);
    if (!state) return std::nullopt;
    return state->any;
}

// A line is muted when its own switch or the recording master's is off on
// every channel.
std::optional<bool> isMuted(const Binding& binding, snd_hctl_t* hctl) {
    for (snd_mixer_elem_t* elem : {binding.ownSwitch, binding.masterSwitch}) {
        if (!elem) continue;
        const auto state = switchOf(hctl, elem);
        if (!state) return std::nullopt;
        if (!state->any) return true;
    }
    return false;
}

// Sets every channel of an integer, boolean or enumerated control to value
// in one write; writes nothing when all already have it (a read that fails
// tells nothing, and the value goes out all the same).
int32_t setAllChannels(snd_hctl_elem_t* control, long value) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* values = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&values);
    if (const int error = snd_hctl_elem_info(control, info); error < 0) return resultOf(error);
    std::vector<long> now;
    if (readControl(control, now) &&
        std::all_of(now.begin(), now.end(), [value](long v) { return v == value; }))
        return MMSYSERR_NOERROR;
    const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
    for (unsigned c = 0; c < snd_ctl_elem_info_get_count(info); ++c) {
        if (type == SND_CTL_ELEM_TYPE_BOOLEAN)
            snd_ctl_elem_value_set_boolean(values, c, value);
        else if (type == SND_CTL_ELEM_TYPE_ENUMERATED)
            snd_ctl_elem_value_set_enumerated(values, c, static_cast<unsigned>(value));
        else
            snd_ctl_elem_value_set_integer(values, c, value);
    }
    return resultOf(snd_hctl_elem_write(control, values));
}

int32_t setCaptureSwitch(snd_hctl_t* hctl, snd_mixer_elem_t* elem, bool on) {
    if (snd_hctl_elem_t* control = captureControl(hctl, elem, "Switch"))
        return setAllChannels(control, on ? 1 : 0);
    return resultOf(snd_mixer_selem_set_capture_switch_all(elem, on ? 1 : 0));
}

// Names item on every channel of the enumeration: its control in one write,
// else the simple mixer's channels that do not yet name it.
int32_t selectItem(const Binding& binding) {
    const auto item = static_cast<unsigned>(binding.enumItem);
    if (binding.group) return setAllChannels(binding.group, binding.enumItem);
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        unsigned current = 0;
        if (snd_mixer_selem_get_enum_item(binding.source, channel, &current) < 0) break;
        if (current == item) continue;
        if (const int32_t result =
                resultOf(snd_mixer_selem_set_enum_item(binding.source, channel, item)))
            return result;
    }
    return MMSYSERR_NOERROR;
}

// Makes the chosen line the only source, changing only what is not already
// so: the enumeration's item, or the chosen line's switch on (every channel)
// and every other line's off. A line the card keeps as it is (a read-only
// switch, a gain without one) is left alone; another that refuses does not
// keep the rest from being turned off, and the pick then reports the
// refusal. A switch whose state cannot be read is not written. Switches that
// are no lines (a master "Capture", an automatic gain control) are left
// alone.
int32_t select(const std::vector<Binding>& lines, size_t chosen, snd_hctl_t* hctl) {
    const Binding& binding = lines[chosen];
    if (binding.enumItem >= 0) return selectItem(binding);
    if (binding.source) {
        const auto state = switchOf(hctl, binding.source);
        if (!state) return MMSYSERR_ERROR;
        if (!state->all && binding.fixed) return MMSYSERR_NOTSUPPORTED;
        if (!state->all) {
            if (const int32_t result = setCaptureSwitch(hctl, binding.source, true)) return result;
        }
    }
    int32_t result = MMSYSERR_NOERROR;
    for (size_t s = 0; s < lines.size(); ++s) {
        const Binding& other = lines[s];
        if (s == chosen || !other.source || other.fixed || other.source == binding.source) continue;
        const auto state = switchOf(hctl, other.source);
        int32_t outcome = state ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        if (state && state->any) outcome = setCaptureSwitch(hctl, other.source, false);
        if (result == MMSYSERR_NOERROR) result = outcome;
    }
    return result;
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

snd_hctl_elem_t* volumeControl(const Binding& binding, snd_hctl_t* hctl) {
    return binding.capture ? captureControl(hctl, binding.volume, "Volume") : nullptr;
}

// The raw value of each channel of the line, read from the card itself where
// the control is known (the simple mixer's copy lags behind a write made
// through the control until the card's event arrives); false when the read
// fails.
bool rawVolumes(const Binding& binding, snd_hctl_t* hctl, std::vector<long>& raw) {
    if (snd_hctl_elem_t* control = volumeControl(binding, hctl)) return readControl(control, raw);
    raw.clear();
    for (const snd_mixer_selem_channel_id_t channel : channelsOf(binding.volume, binding.capture)) {
        long value = 0;
        if (binding.capture)
            snd_mixer_selem_get_capture_volume(binding.volume, channel, &value);
        else
            snd_mixer_selem_get_playback_volume(binding.volume, channel, &value);
        raw.push_back(value);
    }
    return true;
}

// Writes only what differs from what the control reads as: writing back what
// was read changes nothing, also where the read was clamped (a source boosted
// above full scale) or rounded. One value for every channel goes in one
// write, so left and right never differ on the way.
int32_t writeVolume(const Binding& binding, const MIXERCONTROLDETAILS& details, snd_hctl_t* hctl) {
    const Range range = rangeOf(binding);
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    const auto channels = channelsOf(binding.volume, binding.capture);
    const size_t given = std::min<size_t>(details.cChannels, channels.size());
    const bool alike =
        details.cChannels == 1 || std::all_of(values, values + given, [values](const auto& value) {
            return value.dwValue == values[0].dwValue;
        });
    const size_t count = alike ? channels.size() : given;
    std::vector<long> raw;
    const bool known = rawVolumes(binding, hctl, raw);
    std::vector<size_t> differing;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = values[alike ? 0 : i].dwValue;
        if (!known ||
            scaledFromRaw(raw[std::min(i, raw.size() - 1)], range) != std::min(value, FullScale))
            differing.push_back(i);
    }
    if (differing.empty()) return MMSYSERR_NOERROR;
    if (alike) {
        const long level = rawFromScaled(values[0].dwValue, range);
        if (snd_hctl_elem_t* control = volumeControl(binding, hctl))
            return setAllChannels(control, level);
        return resultOf(binding.capture
                            ? snd_mixer_selem_set_capture_volume_all(binding.volume, level)
                            : snd_mixer_selem_set_playback_volume_all(binding.volume, level));
    }
    for (const size_t i : differing) {
        const long level = rawFromScaled(values[i].dwValue, range);
        const int32_t result =
            resultOf(binding.capture
                         ? snd_mixer_selem_set_capture_volume(binding.volume, channels[i], level)
                         : snd_mixer_selem_set_playback_volume(binding.volume, channels[i], level));
        if (result != MMSYSERR_NOERROR) return result;
    }
    return MMSYSERR_NOERROR;
}

bool readVolume(const Binding& binding, MIXERCONTROLDETAILS& details, snd_hctl_t* hctl) {
    const Range range = rangeOf(binding);
    std::vector<long> raw;
    if (!rawVolumes(binding, hctl, raw)) return false;
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    for (size_t i = 0; i < details.cChannels; ++i)
        values[i].dwValue = scaledFromRaw(raw[std::min(i, raw.size() - 1)], range);
    return true;
}

// The line of MUX item k; the items run in the reverse order of the lines.
size_t lineOfItem(size_t item, size_t count) { return count - 1 - item; }

// Which lines the MUX shows as set: those that record; a line the card
// keeps on only where no line the user can choose records, so that the line
// picked (or the first that is on) reads back as the selection. False when a
// read fails.
bool readSelection(const std::vector<Binding>& lines, snd_hctl_t* hctl,
                   MIXERCONTROLDETAILS_BOOLEAN* items) {
    std::vector<bool> selected(lines.size());
    bool chosenOn = false;
    for (size_t s = 0; s < lines.size(); ++s) {
        const auto on = isSelected(lines[s], hctl);
        if (!on) return false;
        selected[s] = *on;
        chosenOn = chosenOn || (*on && !lines[s].fixed);
    }
    for (size_t k = 0; k < lines.size(); ++k) {
        const size_t s = lineOfItem(k, lines.size());
        items[k].fValue = selected[s] && !(chosenOn && lines[s].fixed) ? 1 : 0;
    }
    return true;
}

// MMSYSERR_NOERROR with target filled; MMSYSERR_INVALHANDLE without a mixer, or the
// layout's error for details that name no control.
int32_t addressOf(snd_mixer_t* mixer, snd_hctl_t* hctl, const MIXERCONTROLDETAILS& details,
                  uint32_t fdwDetails, Addressed& target) {
    if (!mixer) return MMSYSERR_INVALHANDLE;
    target.model = modelOf(mixer, hctl);
    return target.model.layout.control(details, fdwDetails, target.control);
}

// A control device that does not exist is no mixer; any other failure (a
// read error while loading, a sound server that is down) may pass.
_snd_mixer* openMixer(const std::string& control, int32_t& result) {
    snd_mixer_t* mixer = nullptr;
    result = MMSYSERR_NOMEM;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    const int attached = snd_mixer_attach(mixer, control.c_str());
    if (attached < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        result = attached == -ENOENT ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
        return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return mixer;
}

}  // namespace

AlsaMixer::AlsaMixer(AlsaDeviceList& devices) : m_devices(devices) {}

AlsaMixer::~AlsaMixer() {
    for (auto& [handle, open] : m_open) {
        if (open.mixer) snd_mixer_close(open.mixer);
    }
}

// A mixer that does not open (a read error while it loads, its server down)
// is kept as a dead one and opened at the next user action.
int32_t AlsaMixer::open(HMIXER& handle, int32_t deviceId) {
    handle = 0;
    AlsaDeviceList::Device device;
    if (!m_devices.find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    int32_t result = MMSYSERR_NOERROR;
    snd_mixer_t* mixer = openMixer(device.control, result);
    if (!mixer && result != MMSYSERR_NODRIVER) return result;
    handle = m_nextHandle++;
    m_open[handle] = {mixer, device.control, mixer == nullptr};
    return MMSYSERR_NOERROR;
}

int32_t AlsaMixer::close(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return MMSYSERR_INVALHANDLE;
    if (found->second.mixer) snd_mixer_close(found->second.mixer);
    m_open.erase(found);
    return MMSYSERR_NOERROR;
}

bool AlsaMixer::reopen(OpenMixer& open) {
    int32_t result = MMSYSERR_NOERROR;
    snd_mixer_t* mixer = openMixer(open.control, result);
    if (!mixer) return false;
    if (open.mixer) snd_mixer_close(open.mixer);
    open.mixer = mixer;
    open.dead = false;
    open.fresh = true;
    return true;
}

// A server that is down is asked once per user action (one pass of the event
// loop), not by each of the dozens of queries one action makes.
bool AlsaMixer::revive(OpenMixer& open) {
    if (m_reopenFailed) return false;
    if (reopen(open)) return true;
    m_reopenFailed = true;
    QTimer::singleShot(0, &m_actionEnd, [this] { m_reopenFailed = false; });
    return false;
}

AlsaMixer::OpenMixer* AlsaMixer::current(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return nullptr;
    OpenMixer& open = found->second;
    // The mixer's control device is non-blocking: this returns once the queue
    // is empty. It fails for good when the card went away (its sound server
    // restarted): the mixer is opened again, as its old values are stale and
    // writes to it would be lost. Another failure (a read of one control
    // while taking in its event) leaves the mixer as it is.
    if (!open.dead) {
        // Events taken in here are told to the next changed() as well.
        if (pending(open)) open.fresh = true;
        const int handled = snd_mixer_handle_events(open.mixer);
        if (handled < 0 && cardGone(handled)) open.dead = true;
    }
    if (open.dead && !revive(open)) return nullptr;
    return &open;
}

snd_hctl_t* AlsaMixer::hctlOf(const OpenMixer& open) {
    snd_hctl_t* hctl = nullptr;
    return snd_mixer_get_hctl(open.mixer, open.control.c_str(), &hctl) < 0 ? nullptr : hctl;
}

int32_t AlsaMixer::getDevCaps(HMIXER handle, MIXERCAPS& caps) {
    const OpenMixer* open = current(handle);
    if (!open) return MMSYSERR_INVALHANDLE;
    return modelOf(open->mixer, hctlOf(*open)).layout.devCaps(caps);
}

int32_t AlsaMixer::getLineInfo(HMIXER handle, MIXERLINE& line, uint32_t fdwInfo) {
    const OpenMixer* open = current(handle);
    if (!open) return MMSYSERR_INVALHANDLE;
    return modelOf(open->mixer, hctlOf(*open)).layout.lineInfo(line, fdwInfo);
}

int32_t AlsaMixer::getLineControls(HMIXER handle, MIXERLINECONTROLS& controls,
                                   uint32_t fdwControls) {
    const OpenMixer* open = current(handle);
    if (!open) return MMSYSERR_INVALHANDLE;
    return modelOf(open->mixer, hctlOf(*open)).layout.lineControls(controls, fdwControls);
}

int32_t AlsaMixer::getControlDetails(HMIXER handle, MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    OpenMixer* open = current(handle);
    snd_hctl_t* hctl = open ? hctlOf(*open) : nullptr;
    Addressed target;
    if (const int32_t result =
            addressOf(open ? open->mixer : nullptr, hctl, details, fdwDetails, target))
        return result;
    const std::vector<Binding>& lines = target.lines();
    bool read = true;
    if (target.control.mute) {
        const auto muted = isMuted(lines[static_cast<size_t>(target.control.source)], hctl);
        auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
        for (size_t i = 0; muted && i < details.cChannels; ++i) values[i].fValue = *muted ? 1 : 0;
        read = muted.has_value();
    } else if (target.control.source >= 0) {
        read = readVolume(lines[static_cast<size_t>(target.control.source)], details, hctl);
    } else {
        read = readSelection(lines, hctl,
                             static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails));
    }
    // A read that failed is worth another try soon, without a user action.
    if (!read) open->readFailed = true;
    return read ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

int32_t AlsaMixer::setControlDetails(HMIXER handle, const MIXERCONTROLDETAILS& details,
                                     uint32_t fdwDetails) {
    const int32_t result = write(handle, details, fdwDetails);
    // What the card refused is shown as it stands at the next changed().
    if (result == MMSYSERR_NOTSUPPORTED || result == MMSYSERR_ERROR) {
        if (const auto found = m_open.find(handle); found != m_open.end())
            found->second.fresh = true;
    }
    // Only a card that went away without a word yet (its sound server
    // restarted) is opened again and the write sent once more; a refusal of
    // this one write (a locked control, an I/O error) stands.
    if (result != MMSYSERR_NODRIVER) return result;
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return result;
    found->second.dead = true;
    if (!current(handle)) return result;
    return write(handle, details, fdwDetails);
}

int32_t AlsaMixer::write(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails) {
    OpenMixer* open = current(handle);
    snd_hctl_t* hctl = open ? hctlOf(*open) : nullptr;
    Addressed target;
    if (const int32_t result =
            addressOf(open ? open->mixer : nullptr, hctl, details, fdwDetails, target))
        return result;
    // A user action: a read that fails from now on is tried again.
    open->retried = false;
    const std::vector<Binding>& lines = target.lines();
    // Whether a line is muted is the user's to change, never the program's.
    if (target.control.mute) return MMSYSERR_NOTSUPPORTED;
    if (target.control.source >= 0)
        return writeVolume(lines[static_cast<size_t>(target.control.source)], details, hctl);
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
    return select(lines, lineOfItem(item, lines.size()), hctl);
}

// One poll of the control device's descriptors, without waiting; a failing
// poll is a card gone.
bool AlsaMixer::pending(OpenMixer& open) {
    std::array<pollfd, 8> fds{};
    const int count = snd_mixer_poll_descriptors(open.mixer, fds.data(), fds.size());
    if (count <= 0 || poll(fds.data(), static_cast<nfds_t>(count), 0) <= 0) return false;
    unsigned short revents = 0;
    snd_mixer_poll_descriptors_revents(open.mixer, fds.data(), static_cast<unsigned>(count),
                                       &revents);
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) open.dead = true;
    return revents != 0;
}

// What the display timer may afford on every tick: one poll.
bool AlsaMixer::changed(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return false;
    OpenMixer& open = found->second;
    if (std::exchange(open.fresh, false) || (!open.dead && pending(open))) {
        open.retried = false;
        return true;
    }
    // A failed read is tried once more at the next poll; should that fail
    // as well, the next event or user action tries again.
    if (std::exchange(open.readFailed, false) && !open.retried) {
        open.retried = true;
        return true;
    }
    return false;
}
