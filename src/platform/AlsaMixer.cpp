#include "platform/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include "platform/AlsaDeviceList.h"
#include "platform/WaveInput.h"

AlsaMixer::~AlsaMixer() {
    for (auto& [handle, mixer] : m_open) snd_mixer_close(mixer);
}

int32_t AlsaMixer::open(HMIXER& handle, int32_t deviceId) {
    handle = 0;
    AlsaDeviceList::Device device;
    if (!AlsaDeviceList::find(deviceId, device)) return MMSYSERR_BADDEVICEID;
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return MMSYSERR_NOMEM;
    if (snd_mixer_attach(mixer, device.control.c_str()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        return MMSYSERR_NODRIVER;
    }
    handle = m_nextHandle++;
    m_open[handle] = mixer;
    return MMSYSERR_NOERROR;
}

int32_t AlsaMixer::close(HMIXER handle) {
    const auto found = m_open.find(handle);
    if (found == m_open.end()) return MMSYSERR_INVALHANDLE;
    snd_mixer_close(found->second);
    m_open.erase(found);
    return MMSYSERR_NOERROR;
}
