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
//   converter, "X Capture Enum", or an AC'97 "Capture Source"), or, without
//   one, for every element with a capture switch of its own (a master
//   "Capture" only where it is the only switch), or, where no input has a
//   switch of its own, for every input's capture gain (a webcam's "Mic";
//   inputs under one master switch);
// - the recording destination's MUX has one item per line, item k standing
//   for line count-1-k; an item is set while its line records (the
//   enumeration's choice, a switch on, a gain without a switch), a line the
//   card keeps on (a read-only switch) only while no other records;
//   selecting an item sets the enumeration (every channel in one write) and
//   nothing else, or turns that line's switch on and every other line's
//   switch that can change off;
// - a line's volume is its element's capture volume ("X Capture Volume",
//   else "X Volume"; for an enumeration item the element of the same name),
//   else that of "Capture", its full range scaled to 0..65535 and written
//   once for every channel; a gain of no range, or one the card does not
//   let change, is no volume;
// - a recording line's mute reads set while its own capture switch or the
//   master "Capture" switch is off on every channel; it is never written.
// Values are read from the card at each call: a read that fails is an error
// (MMSYSERR_ERROR), never a value, and changed() reports it once for a retry.
// Nothing is written that already has the value asked for, so selecting the
// line that alone records or writing back the volume just read leaves the
// card as it is.
// Every call first takes in the changes other programs made; a mixer whose
// card went away (a sound-server restart: -ENODEV, -EBADFD, a failing poll)
// or that did not open is opened again, and while it does not open, tried
// again once per user action. A write the control refuses (read-only,
// locked, an I/O error) is MMSYSERR_NOTSUPPORTED and is not repeated.
// Devices are those of the list the wave input fills.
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
    bool changed(HMIXER handle) override;

  private:
    struct OpenMixer {
        _snd_mixer* mixer = nullptr;
        std::string control;      // the control device it was opened on
        bool dead = false;        // its device went away and it has not opened since
        bool fresh = false;       // opened again since the last changed()
        bool readFailed = false;  // a read failed since the last changed()
        bool retried = false;     // changed() asked for a retry since the last event or action
    };

    // The open mixer with its pending events handled; null for an unknown
    // handle or a dead mixer that does not open again.
    OpenMixer* current(HMIXER handle);
    // Replaces open's mixer by a new one on the same device; false (and
    // nothing changed) when the device does not open.
    static bool reopen(OpenMixer& open);
    bool revive(OpenMixer& open);
    static _snd_hctl* hctlOf(const OpenMixer& open);
    static bool pending(OpenMixer& open);
    int32_t write(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails);

    AlsaDeviceList& m_devices;
    std::map<HMIXER, OpenMixer> m_open;
    HMIXER m_nextHandle = 1;
    bool m_reopenFailed = false;  // during the current pass of the event loop
    QObject m_actionEnd;          // context of the timer that ends that pass
};
