#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Mixer.h"

// The shape of one mixer (its destinations, their source lines and which
// controls they carry) and the answers to the line and control queries of
// the Mixer interface, shared by every Mixer implementation. Values of the
// controls are the implementation's own.
//
// A destination's only control is its MUX (present when it has lines), with
// one item per line; a source line may carry a volume and a mute. A line's ID
// and the ID of its volume are the same number; its mute's ID has the top
// bit set besides.
class MixerLayout {
  public:
    struct Line {
        std::string name;
        uint32_t componentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
        uint32_t channels = 1;
        bool volume = false;
        bool mute = false;  // a switch that silences the line
    };
    struct Destination {
        std::string name;
        uint32_t componentType = 0;
        std::vector<Line> lines;
        bool mux = false;
    };
    // The control a details record addresses: the MUX of a destination
    // (source -1), or the volume or the mute of one of its source lines.
    struct Control {
        uint32_t destination = 0;
        int32_t source = -1;
        bool mute = false;
    };

    std::vector<Destination> destinations;

    int32_t devCaps(MIXERCAPS& caps) const;
    int32_t lineInfo(MIXERLINE& line, uint32_t fdwInfo) const;
    int32_t lineControls(MIXERLINECONTROLS& controls, uint32_t fdwControls) const;
    // Checks that details fits the control it names (value size, channel and
    // item counts, a value buffer) and tells which control that is.
    int32_t control(const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                    Control& control) const;

  private:
    bool hasMux(uint32_t destination) const;
    void fillDestination(MIXERLINE& line, uint32_t destination) const;
    void fillSource(MIXERLINE& line, uint32_t destination, uint32_t source) const;
    int32_t findByType(MIXERLINE& line) const;
    bool lineOf(uint32_t lineId, Control& where) const;
};
