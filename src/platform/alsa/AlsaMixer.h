#pragma once

#include <QObject>
#include <map>
#include <string>

#include "platform/Mixer.h"

class AlsaDeviceList;
struct _snd_mixer;
struct _snd_hctl;

// The ALSA mixer (snd_mixer with simple elements) of a wave-in device's card,
// or of the "default" control device for the default input, in the shape of
// the Mixer interface:
// - destination 0 (speakers) has a source line for every playback volume;
// - destination 1 (recording) has a source line for every item of the
//   card's capture-source enumeration ("Input Source" of the first
//   converter, or an AC'97 "Capture Source"), or, without one, for every
//   element with a capture switch of its own (what a user can choose as a
//   source; gains without a switch are no lines, and a master "Capture" is
//   a line only where it is the only switch);
// - the recording destination's MUX has one item per line, item k standing
//   for line count-1-k; an item is set while its line is the enumeration's
//   choice or has its switch on; selecting an item sets the enumeration and
//   nothing else, or turns that line's switch on and the other lines'
//   switches off;
// - a line's volume is its element's capture volume (for an enumeration
//   item the element of the same name), else that of "Capture", its full
//   range scaled to 0..65535;
// - a recording line's mute reads set while its own capture switch or the
//   master "Capture" switch is off on every channel; it is never written.
// Nothing is written that already has the value asked for, so selecting the
// current line or writing back the volume just read leaves the card as it is.
// Every call first takes in the changes other programs made; a mixer whose
// device went away (a sound-server restart) is opened again, and while it
// does not open, tried again once per user action. A write the control
// refuses (read-only) is MMSYSERR_NOTSUPPORTED. Devices are those of the
// list the wave input fills.
class AlsaMixer : public Mixer {
  public:
    explicit AlsaMixer(AlsaDeviceList& devices);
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
    struct OpenMixer {
        _snd_mixer* mixer = nullptr;
        std::string control;  // the control device it was opened on
        bool dead = false;    // its device went away and it has not opened since
    };

    // The open mixer with its pending events handled; null for an unknown
    // handle or a dead mixer that does not open again.
    OpenMixer* current(HMIXER handle);
    // Replaces open's mixer by a new one on the same device; false (and
    // nothing changed) when the device does not open.
    static bool reopen(OpenMixer& open);
    bool revive(OpenMixer& open);
    static _snd_hctl* hctlOf(const OpenMixer& open);
    int32_t write(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails);

    AlsaDeviceList& m_devices;
    std::map<HMIXER, OpenMixer> m_open;
    HMIXER m_nextHandle = 1;
    bool m_reopenFailed = false;  // during the current pass of the event loop
    QObject m_actionEnd;          // context of the timer that ends that pass
};
