#pragma once

#include <map>

#include "platform/Mixer.h"

struct _snd_mixer;

// The ALSA mixer (snd_mixer with simple elements) of a wave-in device's card,
// or of the "default" control device for the default input, in the shape of
// the Mixer interface:
// - destination 0 (speakers) has a source line for every playback volume;
// - destination 1 (recording) has a source line for every item of the
//   card's capture-source enumeration, or, without one, for every element
//   with a capture volume or capture switch;
// - the recording destination's MUX has one item per line, item k standing
//   for line count-1-k; selecting an item sets the enumeration, or turns
//   that line's capture switch on and every other one off;
// - a line's volume is its element's volume (for an enumeration item the
//   element of the same name, else "Capture"), its full range scaled to
//   0..65535.
// Every call first takes in the changes other programs made.
class AlsaMixer : public Mixer {
  public:
    // Closes every mixer still open.
    ~AlsaMixer() override;

    int32_t open(HMIXER& handle, int32_t deviceId) override;
    int32_t close(HMIXER handle) override;
    int32_t getDevCaps(HMIXER handle, MIXERCAPS& caps) override;
    int32_t getLineInfo(HMIXER handle, MIXERLINE& line, uint32_t fdwInfo) override;
    int32_t getLineControls(HMIXER handle, MIXERLINECONTROLS& controls,
                            uint32_t fdwControls) override;
    int32_t getControlDetails(HMIXER handle, MIXERCONTROLDETAILS& details,
                              uint32_t fdwDetails) override;
    int32_t setControlDetails(HMIXER handle, const MIXERCONTROLDETAILS& details,
                              uint32_t fdwDetails) override;

  private:
    // The open mixer with its pending events handled; null for an unknown handle.
    _snd_mixer* current(HMIXER handle);

    std::map<HMIXER, _snd_mixer*> m_open;
    HMIXER m_nextHandle = 1;
};
