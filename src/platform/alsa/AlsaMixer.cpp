#include "platform/alsa/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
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
    snd_hctl_elem_t* group = nullptr;    // or the card's "Capture Source" control
    int enumItem = -1;                   // item of that enumeration or control; -1: a switch
    // Capture switches that silence the line when off: its own, and the
    // recording master's.
    snd_mixer_elem_t* ownSwitch = nullptr;
    snd_mixer_elem_t* masterSwitch = nullptr;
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

MixerLayout::Line lineOf(const std::string& name, const Binding& binding) {
    const uint32_t channels =
        binding.volume ? static_cast<uint32_t>(channelsOf(binding.volume, binding.capture).size())
                       : 1;
    return {AlsaDeviceList::shortened(name, NameBytes), componentTypeOf(name), channels,
            binding.volume != nullptr, binding.ownSwitch || binding.masterSwitch};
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

void addLine(MixerLayout::Destination& destination, std::vector<Binding>& bindings,
             const std::string& name, const Binding& binding) {
    destination.lines.push_back(lineOf(name, binding));
    bindings.push_back(binding);
}

void addEnumerationLines(snd_mixer_t* mixer, snd_mixer_elem_t* sources,
                         MixerLayout::Destination& recording, std::vector<Binding>& bindings) {
    const int count = snd_mixer_selem_get_enum_items(sources);
    for (int item = 0; item < count; ++item) {
        char name[128] = {};
        snd_mixer_selem_get_enum_item_name(sources, static_cast<unsigned>(item), sizeof name, name);
        snd_mixer_elem_t* own = captureSwitchNamed(mixer, name);
        addLine(recording, bindings, name,
                {lineVolume(mixer, captureVolumeNamed(mixer, name)), true, sources, nullptr, item,
                 own, masterSwitchBeside(mixer, own)});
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
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, "Capture Source");
    return snd_hctl_find_elem(hctl, id);
}

void addGroupLines(snd_mixer_t* mixer, snd_hctl_elem_t* group, MixerLayout::Destination& recording,
                   std::vector<Binding>& bindings) {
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
                 static_cast<int>(item), own, masterSwitchBeside(mixer, own)});
    }
}

// Without a source enumeration, the lines are the inputs with a capture
// switch of their own. A master "Capture" switch is one of them only where
// it is the card's only one (a sound server's control device); gains
// without a switch are no lines.
void addSwitchLines(snd_mixer_t* mixer, MixerLayout::Destination& recording,
                    std::vector<Binding>& bindings) {
    std::vector<snd_mixer_elem_t*> switched;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem)) {
        if (snd_mixer_selem_is_active(elem) && !snd_mixer_selem_is_enumerated(elem) &&
            snd_mixer_selem_has_capture_switch(elem) && !snd_mixer_selem_has_common_switch(elem))
            switched.push_back(elem);
    }
    const auto isMaster = [](snd_mixer_elem_t* elem) {
        return std::string(snd_mixer_selem_get_name(elem)) == "Capture" &&
               snd_mixer_selem_get_index(elem) == 0;
    };
    for (snd_mixer_elem_t* elem : switched) {
        if (switched.size() > 1 && isMaster(elem)) continue;
        addLine(recording, bindings, nameOf(elem),
                {lineVolume(mixer, elem), true, elem, nullptr, -1, elem,
                 masterSwitchBeside(mixer, elem)});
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
            addLine(playback, playbackBindings, nameOf(elem), {elem, false, nullptr, nullptr, -1});
    }
    if (snd_mixer_elem_t* sources = captureSourceEnumeration(mixer))
        addEnumerationLines(mixer, sources, recording, recordingBindings);
    else if (snd_hctl_elem_t* group = captureSourceGroup(hctl))
        addGroupLines(mixer, group, recording, recordingBindings);
    else
        addSwitchLines(mixer, recording, recordingBindings);
    model.layout.destinations = {playback, recording};
    model.bindings = {playbackBindings, recordingBindings};
    return model;
}

// The item the card's "Capture Source" names on each channel.
std::vector<unsigned> groupItems(snd_hctl_elem_t* group) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    if (snd_hctl_elem_info(group, info) < 0 || snd_hctl_elem_read(group, value) < 0) return {};
    std::vector<unsigned> items;
    for (unsigned c = 0; c < snd_ctl_elem_info_get_count(info); ++c)
        items.push_back(snd_ctl_elem_value_get_enumerated(value, c));
    return items;
}

bool anySwitchOn(snd_mixer_elem_t* elem) {
    for (const snd_mixer_selem_channel_id_t channel : channelsOf(elem, true)) {
        int on = 0;
        if (snd_mixer_selem_get_capture_switch(elem, channel, &on) == 0 && on) return true;
    }
    return false;
}

bool allSwitchesOn(snd_mixer_elem_t* elem) {
    for (const snd_mixer_selem_channel_id_t channel : channelsOf(elem, true)) {
        int on = 0;
        if (snd_mixer_selem_get_capture_switch(elem, channel, &on) < 0 || !on) return false;
    }
    return true;
}

// Whether the line is a source of the recording: the item its enumeration
// names, or a switch that is on.
bool isSelected(const Binding& binding) {
    if (binding.group) {
        const std::vector<unsigned> items = groupItems(binding.group);
        return !items.empty() && items[0] == static_cast<unsigned>(binding.enumItem);
    }
    if (!binding.source) return false;
    if (binding.enumItem >= 0) {
        unsigned item = 0;
        return snd_mixer_selem_get_enum_item(binding.source, SND_MIXER_SCHN_MONO, &item) == 0 &&
               item == static_cast<unsigned>(binding.enumItem);
    }
    return anySwitchOn(binding.source);
}

// A failed ALSA call as a result code: a value the control refuses (it is
// read-only, or out of its range) is not a device that went away.
int32_t resultOf(int error) {
    if (error >= 0) return MMSYSERR_NOERROR;
    if (error == -EPERM || error == -EACCES || error == -EINVAL) return MMSYSERR_NOTSUPPORTED;
    return MMSYSERR_ERROR;
}

// The control behind a simple element's capture "Switch" or "Volume". The
// simple mixer writes an element channel by channel and rewrites all its
// controls each time (a switch rewrites the volume beside it); a pick or a
// slider move writes the one control it changes, once.
snd_hctl_elem_t* captureControl(snd_hctl_t* hctl, snd_mixer_elem_t* elem, const char* kind) {
    if (!hctl) return nullptr;
    const std::string name = snd_mixer_selem_get_name(elem);
    const std::string control = (name == "Capture" ? name : name + " Capture") + " " + kind;
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, control.c_str());
    snd_ctl_elem_id_set_index(id, snd_mixer_selem_get_index(elem));
    return snd_hctl_find_elem(hctl, id);
}

// A line is muted when its own switch or the recording master's is off.
bool isMuted(const Binding& binding) {
    return (binding.ownSwitch && !anySwitchOn(binding.ownSwitch)) ||
           (binding.masterSwitch && !anySwitchOn(binding.masterSwitch));
}

// Sets every channel of an integer or boolean control to value in one write;
// writes nothing when all already have it.
int32_t setAllChannels(snd_hctl_elem_t* control, long value) {
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* values = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&values);
    if (snd_hctl_elem_info(control, info) < 0) return MMSYSERR_ERROR;
    if (const int error = snd_hctl_elem_read(control, values); error < 0) return resultOf(error);
    const bool boolean = snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_BOOLEAN;
    bool same = true;
    for (unsigned c = 0; c < snd_ctl_elem_info_get_count(info); ++c) {
        const long now = boolean ? snd_ctl_elem_value_get_boolean(values, c)
                                 : snd_ctl_elem_value_get_integer(values, c);
        same = same && now == value;
        if (boolean)
            snd_ctl_elem_value_set_boolean(values, c, value);
        else
            snd_ctl_elem_value_set_integer(values, c, value);
    }
    return same ? MMSYSERR_NOERROR : resultOf(snd_hctl_elem_write(control, values));
}

int32_t setCaptureSwitch(snd_hctl_t* hctl, snd_mixer_elem_t* elem, bool on) {
    if (snd_hctl_elem_t* control = captureControl(hctl, elem, "Switch"))
        return setAllChannels(control, on ? 1 : 0);
    return resultOf(snd_mixer_selem_set_capture_switch_all(elem, on ? 1 : 0));
}

// Sets the enumeration's channels that do not yet name item.
int32_t selectItem(snd_mixer_elem_t* sources, unsigned item) {
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        unsigned current = 0;
        if (snd_mixer_selem_get_enum_item(sources, channel, &current) < 0) break;
        if (current == item) continue;
        if (const int32_t result = resultOf(snd_mixer_selem_set_enum_item(sources, channel, item)))
            return result;
    }
    return MMSYSERR_NOERROR;
}

// Names item on every channel of the "Capture Source", in one write.
int32_t selectGroupItem(snd_hctl_elem_t* group, unsigned item) {
    const std::vector<unsigned> items = groupItems(group);
    if (items.empty()) return MMSYSERR_ERROR;
    if (std::all_of(items.begin(), items.end(), [item](unsigned i) { return i == item; }))
        return MMSYSERR_NOERROR;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_value_alloca(&value);
    if (snd_hctl_elem_read(group, value) < 0) return MMSYSERR_ERROR;
    for (unsigned c = 0; c < items.size(); ++c) snd_ctl_elem_value_set_enumerated(value, c, item);
    return resultOf(snd_hctl_elem_write(group, value));
}

// Makes the chosen line the only source, changing only what is not already
// so: the enumeration's item, or the chosen line's switch on and the other
// lines' switches off. Switches that are no lines (a master "Capture", an
// automatic gain control) are left alone.
int32_t select(const std::vector<Binding>& lines, size_t chosen, snd_hctl_t* hctl) {
    const Binding& binding = lines[chosen];
    if (binding.group)
        return selectGroupItem(binding.group, static_cast<unsigned>(binding.enumItem));
    if (binding.enumItem >= 0)
        return selectItem(binding.source, static_cast<unsigned>(binding.enumItem));
    // On first: a switch the card refuses leaves the other lines recording.
    if (!allSwitchesOn(binding.source)) {
        if (const int32_t result = setCaptureSwitch(hctl, binding.source, true)) return result;
    }
    for (size_t s = 0; s < lines.size(); ++s) {
        snd_mixer_elem_t* other = lines[s].source;
        if (s == chosen || !other || other == binding.source || !anySwitchOn(other)) continue;
        if (const int32_t result = setCaptureSwitch(hctl, other, false)) return result;
    }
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

// The raw value of channel (the index-th of the line), read from the device
// itself where the control is known: the simple mixer's copy lags behind a
// write made through the control until the device's event arrives.
long rawVolume(const Binding& binding, snd_mixer_selem_channel_id_t channel, size_t index,
               snd_hctl_t* hctl) {
    if (snd_hctl_elem_t* control =
            binding.capture ? captureControl(hctl, binding.volume, "Volume") : nullptr) {
        snd_ctl_elem_info_t* info = nullptr;
        snd_ctl_elem_value_t* value = nullptr;
        snd_ctl_elem_info_alloca(&info);
        snd_ctl_elem_value_alloca(&value);
        if (snd_hctl_elem_info(control, info) == 0 && snd_hctl_elem_read(control, value) == 0) {
            const unsigned count = std::max(1u, snd_ctl_elem_info_get_count(info));
            return snd_ctl_elem_value_get_integer(value, std::min<unsigned>(index, count - 1));
        }
    }
    long raw = 0;
    if (binding.capture)
        snd_mixer_selem_get_capture_volume(binding.volume, channel, &raw);
    else
        snd_mixer_selem_get_playback_volume(binding.volume, channel, &raw);
    return raw;
}

// Writes only what differs from what the control reads as: writing back what
// was read changes nothing, also where the read was clamped (a source boosted
// above full scale) or rounded. One value for every channel goes in one
// write, so left and right never differ on the way.
int32_t writeVolume(const Binding& binding, const MIXERCONTROLDETAILS& details, snd_hctl_t* hctl) {
    const Range range = rangeOf(binding);
    if (range.max <= range.min) return MMSYSERR_NOERROR;  // a gain that cannot move
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    const auto channels = channelsOf(binding.volume, binding.capture);
    const size_t given = std::min<size_t>(details.cChannels, channels.size());
    const bool alike =
        details.cChannels == 1 || std::all_of(values, values + given, [values](const auto& value) {
            return value.dwValue == values[0].dwValue;
        });
    const size_t count = alike ? channels.size() : given;
    std::vector<size_t> differing;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = values[alike ? 0 : i].dwValue;
        if (scaledFromRaw(rawVolume(binding, channels[i], i, hctl), range) !=
            std::min(value, FullScale))
            differing.push_back(i);
    }
    if (differing.empty()) return MMSYSERR_NOERROR;
    if (alike) {
        const long raw = rawFromScaled(values[0].dwValue, range);
        if (snd_hctl_elem_t* control =
                binding.capture ? captureControl(hctl, binding.volume, "Volume") : nullptr)
            return setAllChannels(control, raw);
        return resultOf(binding.capture
                            ? snd_mixer_selem_set_capture_volume_all(binding.volume, raw)
                            : snd_mixer_selem_set_playback_volume_all(binding.volume, raw));
    }
    for (const size_t i : differing) {
        const long raw = rawFromScaled(values[i].dwValue, range);
        const int32_t result =
            resultOf(binding.capture
                         ? snd_mixer_selem_set_capture_volume(binding.volume, channels[i], raw)
                         : snd_mixer_selem_set_playback_volume(binding.volume, channels[i], raw));
        if (result != MMSYSERR_NOERROR) return result;
    }
    return MMSYSERR_NOERROR;
}

void readVolume(const Binding& binding, MIXERCONTROLDETAILS& details, snd_hctl_t* hctl) {
    const Range range = rangeOf(binding);
    const auto channels = channelsOf(binding.volume, binding.capture);
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details.paDetails);
    for (size_t i = 0; i < details.cChannels; ++i) {
        const size_t channel = std::min(i, channels.size() - 1);
        values[i].dwValue =
            scaledFromRaw(rawVolume(binding, channels[channel], channel, hctl), range);
    }
}

// The line of MUX item k; the items run in the reverse order of the lines.
size_t lineOfItem(size_t item, size_t count) { return count - 1 - item; }

// MMSYSERR_NOERROR with target filled; MMSYSERR_INVALHANDLE without a mixer, or the
// layout's error for details that name no control.
int32_t addressOf(snd_mixer_t* mixer, snd_hctl_t* hctl, const MIXERCONTROLDETAILS& details,
                  uint32_t fdwDetails, Addressed& target) {
    if (!mixer) return MMSYSERR_INVALHANDLE;
    target.model = modelOf(mixer, hctl);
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

AlsaMixer::AlsaMixer(AlsaDeviceList& devices) : m_devices(devices) {}

AlsaMixer::~AlsaMixer() {
    for (auto& [handle, open] : m_open) snd_mixer_close(open.mixer);
}

int32_t AlsaMixer::open(HMIXER& handle, int32_t deviceId) {
    handle = 0;
    AlsaDeviceList::Device device;
    if (!m_devices.find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    int32_t result = MMSYSERR_NOERROR;
    snd_mixer_t* mixer = openMixer(device.control, result);
    if (!mixer) return result;
    handle = m_nextHandle++;
    m_open[handle] = {mixer, device.control, false};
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
    open.dead = false;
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
    // is empty. It fails when the device went away (its sound server
    // restarted): the mixer is opened again, as its old values are stale and
    // writes to it would be lost.
    if (!open.dead && snd_mixer_handle_events(open.mixer) < 0) open.dead = true;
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
    const OpenMixer* open = current(handle);
    Addressed target;
    if (const int32_t result =
            addressOf(open ? open->mixer : nullptr, open ? hctlOf(*open) : nullptr, details,
                      fdwDetails, target))
        return result;
    const std::vector<Binding>& lines = target.lines();
    if (target.control.mute) {
        const bool muted = isMuted(lines[static_cast<size_t>(target.control.source)]);
        auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details.paDetails);
        for (size_t i = 0; i < details.cChannels; ++i) values[i].fValue = muted ? 1 : 0;
        return MMSYSERR_NOERROR;
    }
    if (target.control.source >= 0) {
        readVolume(lines[static_cast<size_t>(target.control.source)], details, hctlOf(*open));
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
    // A write that failed other than by being refused may be one to a mixer
    // whose sound server restarted without a word: open it again (once per
    // action) and write once more.
    if (result != MMSYSERR_ERROR) return result;
    m_open[handle].dead = true;
    if (!current(handle)) return result;
    return write(handle, details, fdwDetails);
}

int32_t AlsaMixer::write(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails) {
    const OpenMixer* open = current(handle);
    snd_hctl_t* hctl = open ? hctlOf(*open) : nullptr;
    Addressed target;
    if (const int32_t result =
            addressOf(open ? open->mixer : nullptr, hctl, details, fdwDetails, target))
        return result;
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
