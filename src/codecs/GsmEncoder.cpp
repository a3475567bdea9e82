/*
 * Encodes each 320 samples as two libgsm frames on one handle, whose state links the blocks until
 * reset() replaces it.
 */
#include "codecs/GsmEncoder.h"

#include <gsm.h>

GsmEncoder::GsmEncoder() { reset(); }

GsmEncoder::~GsmEncoder() {
    if (m_gsm) gsm_destroy(m_gsm);
}

void GsmEncoder::encode(const uint8_t* frames, uint32_t blocks, uint8_t* out) {
    gsm_signal half[160];
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* in = frames + static_cast<size_t>(b) * kFramesPerBlock * 2;
        uint8_t* block = out + static_cast<size_t>(b) * kBlockAlign;
        // WAV framing: the first frame packs into 32 bytes, the second into 33.
        for (int i = 0; i < 160; ++i) half[i] = sampleAt(in, i);
        gsm_encode(m_gsm, half, block);
        for (int i = 0; i < 160; ++i) half[i] = sampleAt(in, 160 + i);
        gsm_encode(m_gsm, half, block + 32);
    }
}

void GsmEncoder::reset() {
    if (m_gsm) gsm_destroy(m_gsm);
    m_gsm = gsm_create();
    int wav49 = 1;
    // The option belongs to the handle, so each new one needs it; without it libgsm writes 33
    // bytes for both frames.
    gsm_option(m_gsm, GSM_OPT_WAV49, &wav49);
}
