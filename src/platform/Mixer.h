#pragma once

#include <cstdint>

#include "platform/MmResult.h"

// Mixer in the shape of the classic mixer service: destinations (playback,
// recording), each with source lines; lines carry controls (a volume fader,
// a MUX that picks the recording source), whose values are read and written
// as arrays of details. Records keep only the fields the program uses.

// Handle of an open mixer; 0 is no mixer.
using HMIXER = uint32_t;

// Result codes besides those of MmResult.h.
constexpr int32_t MIXERR_INVALLINE = 1024;
constexpr int32_t MIXERR_INVALCONTROL = 1025;
constexpr int32_t MIXERR_INVALVALUE = 1026;

// Line component types.
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_FIRST = 0x1000;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x1006;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x1007;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LAST = 0x100A;

// Control types.
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

// getLineInfo query kinds.
constexpr uint32_t MIXER_GETLINEINFOF_DESTINATION = 0;
constexpr uint32_t MIXER_GETLINEINFOF_SOURCE = 1;
constexpr uint32_t MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
// getLineControls query kind.
constexpr uint32_t MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
// getControlDetails / setControlDetails kind.
constexpr uint32_t MIXER_GETCONTROLDETAILSF_VALUE = 0;
constexpr uint32_t MIXER_SETCONTROLDETAILSF_VALUE = 0;

constexpr int MIXER_LONG_NAME_CHARS = 64;

struct MIXERCAPS {
    uint32_t cDestinations = 0;
};

// In: cbStruct and, by query kind, dwDestination (DESTINATION), dwDestination
// and dwSource (SOURCE) or dwComponentType (COMPONENTTYPE: the first line of
// that type, destinations before sources). Out: every field.
struct MIXERLINE {
    uint32_t cbStruct = 0;
    uint32_t dwDestination = 0;
    uint32_t dwSource = 0;
    uint32_t dwLineID = 0;
    uint32_t dwComponentType = 0;
    uint32_t cChannels = 0;
    uint32_t cConnections = 0;  // source lines of a destination
    uint32_t cControls = 0;
    char szName[MIXER_LONG_NAME_CHARS] = {};  // NUL-terminated
};

struct MIXERCONTROL {
    uint32_t dwControlID = 0;
    uint32_t dwControlType = 0;
    uint32_t cMultipleItems = 0;  // items of a MUX, 0 otherwise
};

// ONEBYTYPE fills pamxctrl[0] (cControls at least 1) with the control of
// dwControlType on line dwLineID.
struct MIXERLINECONTROLS {
    uint32_t cbStruct = 0;
    uint32_t dwLineID = 0;
    uint32_t dwControlType = 0;
    uint32_t cControls = 0;
    uint32_t cbmxctrl = 0;
    MIXERCONTROL* pamxctrl = nullptr;
};

// paDetails holds cMultipleItems MIXERCONTROLDETAILS_BOOLEAN for a MUX
// (cChannels 1), cChannels MIXERCONTROLDETAILS_UNSIGNED for a volume
// (cMultipleItems 0; cChannels 1 reads the first channel and sets all), or
// cChannels MIXERCONTROLDETAILS_BOOLEAN for a mute (cMultipleItems 0).
// cbDetails is the size of one value.
struct MIXERCONTROLDETAILS {
    uint32_t cbStruct = 0;
    uint32_t dwControlID = 0;
    uint32_t cChannels = 0;
    uint32_t cMultipleItems = 0;
    uint32_t cbDetails = 0;
    void* paDetails = nullptr;
};

struct MIXERCONTROLDETAILS_BOOLEAN {
    int32_t fValue = 0;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
    uint32_t dwValue = 0;
};

// The mixer that belongs to a wave-in device.
class Mixer {
  public:
    virtual ~Mixer() = default;
    // Opens the mixer of wave-in device deviceId (WAVE_MAPPER: the default
    // input's). On failure handle is 0.
    virtual int32_t open(HMIXER& handle, int32_t deviceId) = 0;
    virtual int32_t close(HMIXER handle) = 0;

    virtual int32_t getDevCaps(HMIXER handle, MIXERCAPS& caps) = 0;
    virtual int32_t getLineInfo(HMIXER handle, MIXERLINE& line, uint32_t fdwInfo) = 0;
    virtual int32_t getLineControls(HMIXER handle, MIXERLINECONTROLS& controls,
                                    uint32_t fdwControls) = 0;
    virtual int32_t getControlDetails(HMIXER handle, MIXERCONTROLDETAILS& details,
                                      uint32_t fdwDetails) = 0;
    virtual int32_t setControlDetails(HMIXER handle, const MIXERCONTROLDETAILS& details,
                                      uint32_t fdwDetails) = 0;
    // Whether what the mixer shows may have changed since the last call (a
    // control changed by any program, the card gone or back, a read that
    // failed and is worth another try); never waits, reads no control. The
    // caller then asks again for what it shows.
    virtual bool changed(HMIXER handle) = 0;
};
