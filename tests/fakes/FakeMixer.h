#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mixer.h"
#include "platform/MixerLayout.h"
#include "platform/WaveInput.h"

// A mixer for tests. Every open mixer shows the scripted destinations;
// devices listed in withoutMixer refuse to open. Calls are written to
// *journal, which tests may point at a list shared with FakeWaveInput to
// check the order of calls:
//   "mixer open 1", "mixer close 1", "mixer caps", "mixer line destination 1",
//   "mixer line source 1 0", "mixer line type 7", "mixer controls <lineID>",
//   "mixer get MUX", "mixer get volume Mic", "mixer get mute Mic", and for
//   writes the values as written: "mixer set MUX 0 0 1",
//   "mixer set volume Mic 30000 30000", "mixer set mute Mic 0".
// A new FakeMixer has no destinations: no lines, no MUX, no volume.
class FakeMixer : public Mixer {
  public:
    struct Line {
        Line(std::string name, uint32_t componentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED,
             uint32_t channels = 2)
            : name(std::move(name)), componentType(componentType), channels(channels) {}

        std::string name;
        uint32_t componentType;
        uint32_t channels;
        bool hasVolume = true;
        std::vector<uint32_t> volume;  // one value per channel; missing values read 0
        bool hasMute = false;
        bool muted = false;
    };
    struct Destination {
        std::string name;
        uint32_t componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        std::vector<Line> lines;
        bool hasMux = true;  // a MUX needs at least one line as well
        // fValue of each MUX item; item k stands for line lines.size()-1-k.
        // Missing items read 0.
        std::vector<int32_t> items;
    };

    // Destination 0 playback (no lines), destination 1 recording with these
    // lines and a MUX whose only set item is that of line selected (none
    // when selected is -1).
    void setRecordingLines(std::vector<Line> lines, int32_t selected);
    // The recording destination's MUX items, and a line of it by name.
    std::vector<int32_t>& items();
    Line& line(const std::string& name);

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
    // Answers pendingChange once, then false.
    bool changed(HMIXER handle) override {
        return m_open.count(handle) && std::exchange(pendingChange, false);
    }

    size_t openCount() const { return m_open.size(); }

    std::vector<Destination> destinations;
    std::set<int32_t> withoutMixer;
    // setControlDetails answers MMSYSERR_NOTSUPPORTED and changes nothing.
    bool refuseSet = false;
    // What the next changed() answers: another program changed the mixer.
    bool pendingChange = false;
    std::vector<std::string> calls;
    std::vector<std::string>* journal = &calls;

  private:
    MixerLayout layout() const;
    // Checks handle and details; on success control names the control.
    int32_t controlOf(HMIXER handle, const MIXERCONTROLDETAILS& details, uint32_t fdwDetails,
                      MixerLayout::Control& control) const;
    std::vector<int32_t>& itemsOf(uint32_t destination);
    Line& lineOf(const MixerLayout::Control& control);
    void log(const std::string& call) { journal->push_back("mixer " + call); }

    HMIXER m_nextHandle = 1;
    std::set<HMIXER> m_open;
};
