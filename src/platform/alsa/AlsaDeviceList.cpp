/*
 * Probes which ALSA capture devices open right now and maps wave device ids to positions in the
 * resulting list. enumerate() touches no member, so it can run on another thread; fill() stores
 * its result, which devices() and find() then serve. An uncollected background run takes
 * precedence over a list already stored.
 */
#include "platform/alsa/AlsaDeviceList.h"

#include <alsa/asoundlib.h>

#include <system_error>

namespace {

constexpr size_t NameBytes = 31;

AlsaDeviceList::Device defaultDevice() { return {"Default input", "default", "default"}; }

// ALSA's configuration always defines "default"; whether anything answers
// behind it (a card, a running sound server) only opening it tells. Open
// without waiting and close at once.
bool opensForCapture(const std::string& pcmName) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

void addCardDevices(int card, std::vector<AlsaDeviceList::Device>& devices) {
    const std::string control = "hw:" + std::to_string(card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, control.c_str(), 0) < 0) return;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    snd_ctl_card_info_alloca(&cardInfo);
    snd_pcm_info_alloca(&pcmInfo);
    const std::string cardName =
        snd_ctl_card_info(ctl, cardInfo) == 0 ? snd_ctl_card_info_get_name(cardInfo) : control;
    // Passing -1 asks for the card's first device; ALSA sets it back to -1 after the last, which
    // ends the loop.
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // no capture on this device
        const std::string name = cardName + ": " + snd_pcm_info_get_name(pcmInfo);
        // Card 1, device 0 gives "plughw:1,0"; the plug layer converts formats and rates the
        // hardware lacks.
        const std::string pcm = "plughw:" + std::to_string(card) + "," + std::to_string(device);
        if (!opensForCapture(pcm)) continue;
        devices.push_back({AlsaDeviceList::shortened(name, NameBytes), pcm, control});
    }
    snd_ctl_close(ctl);
}

}  // namespace

std::vector<AlsaDeviceList::Device> AlsaDeviceList::enumerate() {
    std::vector<Device> devices;
    // When the default does not open, the first hardware device takes index 0.
    if (opensForCapture(defaultDevice().pcm)) devices.push_back(defaultDevice());
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) addCardDevices(card, devices);
    return devices;
}

void AlsaDeviceList::fill() {
    // get() leaves the future invalid, so a later fill() probes afresh.
    m_devices = m_pending.valid() ? m_pending.get() : enumerate();
    m_filled = true;
}

void AlsaDeviceList::fillInBackground() {
    // Replacing the future of a running std::async task would block until that task ends.
    if (m_pending.valid()) return;
    try {
        m_pending = std::async(std::launch::async, &AlsaDeviceList::enumerate);
    } catch (const std::system_error&) {
        // No thread to be had: the next filling probes as it always did.
    }
}

const std::vector<AlsaDeviceList::Device>& AlsaDeviceList::devices() {
    if (!m_filled || m_pending.valid()) fill();
    return m_devices;
}

bool AlsaDeviceList::find(int32_t deviceId, Device& device) {
    // Answered without the list: no waiting, no probing, and success even if the default cannot be
    // opened.
    if (deviceId == -1) {
        device = defaultDevice();
        return true;
    }
    const std::vector<Device>& listed = devices();
    if (deviceId < 0 || static_cast<size_t>(deviceId) >= listed.size()) return false;
    device = listed[static_cast<size_t>(deviceId)];
    return true;
}

std::string AlsaDeviceList::shortened(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte dropped. Cutting "Fön" (46 C3 B6 6E) to 2 bytes finds B6 there,
    // steps back to C3 and keeps "F".
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}
