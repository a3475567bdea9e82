#pragma once

#include <map>

#include "platform/Mixer.h"

struct _snd_mixer;

// The ALSA mixer (snd_mixer with simple elements) of a wave-in device's card,
// or of the "default" control device for the default input.
class AlsaMixer : public Mixer {
  public:
    // Closes every mixer still open.
    ~AlsaMixer() override;

    int32_t open(HMIXER& handle, int32_t deviceId) override;
    int32_t close(HMIXER handle) override;

  private:
    std::map<HMIXER, _snd_mixer*> m_open;
    HMIXER m_nextHandle = 1;
};
