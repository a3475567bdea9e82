#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/Mixer.h"
#include "platform/WaveInput.h"

// A mixer for tests: devices listed in withoutMixer refuse to open. Calls are
// written to *journal ("mixer open 1", "mixer close 1"), which tests may point
// at a list shared with FakeWaveInput to check the order of calls.
class FakeMixer : public Mixer {
  public:
    int32_t open(HMIXER& handle, int32_t deviceId) override {
        journal->push_back("mixer open " + std::to_string(deviceId));
        handle = 0;
        if (withoutMixer.count(deviceId)) return MMSYSERR_NODRIVER;
        handle = m_nextHandle++;
        m_open.insert(handle);
        return MMSYSERR_NOERROR;
    }

    int32_t close(HMIXER handle) override {
        journal->push_back("mixer close " + std::to_string(handle));
        return m_open.erase(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    }

    size_t openCount() const { return m_open.size(); }

    std::set<int32_t> withoutMixer;
    std::vector<std::string> calls;
    std::vector<std::string>* journal = &calls;

  private:
    HMIXER m_nextHandle = 1;
    std::set<HMIXER> m_open;
};
