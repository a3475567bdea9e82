/*
 * Converts PCM in up to three stages: toWorkingChannels() reads the source into 16-bit samples and
 * mixes down if needed, resample() changes the rate, and store() writes the destination's width
 * and channel count. When the rates match, the middle stage is skipped and store() reads m_mixed
 * directly. reserve() must come before convert(), because the size of m_mixed limits how many
 * frames a call accepts. The caller advances by the byte counts reported and offers again whatever
 * was not taken.
 */
#include "codecs/PcmConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rates outside this range are refused rather than sized into huge buffers.
constexpr uint32_t kMaxRate = 768000;
// Room for what the resampler holds back (its filter delay), emitted at the flush.
constexpr uint32_t kResamplerSlackFrames = 4096;

bool isPlainPcm(const WAVEFORMATEX& f) {
    // The block align test also rules out zero, which the frame counts elsewhere divide by.
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec > 0 &&
           f.nSamplesPerSec <= kMaxRate && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

int16_t readSample(const uint8_t* in, uint16_t bits) {
    // Unsigned 8-bit is centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    if (bits == 8) return static_cast<int16_t>((in[0] - 128) * 256);
    return static_cast<int16_t>(in[0] | (in[1] << 8));
}

}  // namespace

PcmConverter::PcmConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
    : m_source(source), m_destination(destination) {
    if (source.nSamplesPerSec != destination.nSamplesPerSec) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        m_resampler = soxr_create(source.nSamplesPerSec, destination.nSamplesPerSec,
                                  workingChannels(), &error, &io, &quality, nullptr);
        // A null resampler with differing rates is what ready() reports as failure.
        if (error) m_resampler = nullptr;
    }
}

PcmConverter::~PcmConverter() {
    if (m_resampler) soxr_delete(m_resampler);
}

bool PcmConverter::canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    return isPlainPcm(source) && isPlainPcm(destination);
}

bool PcmConverter::ready() const {
    return m_resampler || m_source.nSamplesPerSec == m_destination.nSamplesPerSec;
}

uint32_t PcmConverter::maxOutputBytes(uint32_t sourceBytes) const {
    const uint64_t frames = sourceBytes / m_source.nBlockAlign;
    uint64_t outFrames = frames;
    if (m_resampler) {
        // Rounds up, in 64 bits because frames times rate can pass 32. From 44100 to 48000, 441
        // frames need 480, plus the slack.
        outFrames = (frames * m_destination.nSamplesPerSec + m_source.nSamplesPerSec - 1) /
                        m_source.nSamplesPerSec +
                    kResamplerSlackFrames;
    }
    return static_cast<uint32_t>(outFrames * m_destination.nBlockAlign);
}

void PcmConverter::reserve(uint32_t sourceBytes) {
    const uint32_t frames = sourceBytes / m_source.nBlockAlign;
    m_mixed.assign(static_cast<size_t>(frames) * workingChannels(), 0);
    if (m_resampler) {
        const uint32_t outFrames = maxOutputBytes(sourceBytes) / m_destination.nBlockAlign;
        m_resampled.assign(static_cast<size_t>(outFrames) * workingChannels(), 0);
    }
}

uint16_t PcmConverter::workingChannels() const {
    // Mixing down before the resampler and duplicating after it means mono on either side costs
    // only one resampled channel.
    return std::min(m_source.nChannels, m_destination.nChannels);
}

void PcmConverter::convert(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outCapacity,
                           uint32_t& inUsed, uint32_t& outUsed, bool end) {
    const uint32_t reservedFrames = static_cast<uint32_t>(m_mixed.size() / workingChannels());
    uint32_t frames = std::min(inBytes / m_source.nBlockAlign, reservedFrames);
    const uint32_t outFrames = outCapacity / m_destination.nBlockAlign;
    // Without a resampler, frames map one to one, so the output room limits the input up front.
    // With one, resample() finds out how much was taken.
    if (!m_resampler) frames = std::min(frames, outFrames);
    toWorkingChannels(in, frames);
    uint32_t framesTaken = frames;
    uint32_t framesGiven = frames;
    const int16_t* result = m_mixed.data();
    if (m_resampler) {
        framesGiven = resample(frames, outFrames, framesTaken, end);
        result = m_resampled.data();
    }
    store(result, framesGiven, out);
    // Counts whole frames only; the bytes of a trailing partial frame stay with the caller.
    inUsed = framesTaken * m_source.nBlockAlign;
    outUsed = framesGiven * m_destination.nBlockAlign;
}

void PcmConverter::reset() {
    if (m_resampler) soxr_clear(m_resampler);
}

void PcmConverter::toWorkingChannels(const uint8_t* in, uint32_t frames) {
    const uint16_t bits = m_source.wBitsPerSample;
    const uint32_t step = bits / 8;
    int16_t* mixed = m_mixed.data();
    if (workingChannels() == m_source.nChannels) {
        const uint32_t count = frames * m_source.nChannels;
        for (uint32_t i = 0; i < count; ++i) mixed[i] = readSample(in + i * step, bits);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* frame = in + static_cast<size_t>(i) * m_source.nBlockAlign;
        // The sum is formed as int, so two full-scale samples cannot overflow. The shift rounds
        // down: 100 and 103 give 101.
        mixed[i] =
            static_cast<int16_t>((readSample(frame, bits) + readSample(frame + step, bits)) >> 1);
    }
}

uint32_t PcmConverter::resample(uint32_t frames, uint32_t outFrames, uint32_t& framesTaken,
                                bool end) {
    const uint32_t channels = workingChannels();
    const size_t room = std::min<size_t>(outFrames, m_resampled.size() / channels);
    size_t given = 0;
    size_t taken = 0;
    while (taken < frames && given < room) {
        size_t idone = 0;
        size_t odone = 0;
        soxr_process(m_resampler, m_mixed.data() + taken * channels, frames - taken, &idone,
                     m_resampled.data() + given * channels, room - given, &odone);
        taken += idone;
        given += odone;
        // A pass may take input without giving output while the filter fills, so only a pass that
        // does neither ends the loop.
        if (idone == 0 && odone == 0) break;
    }
    // Draining waits until all the input is in, since null input tells soxr that the signal has
    // ended. A call with no frames and `end` set still reaches this and flushes.
    if (end && taken == frames) {
        while (given < room) {
            size_t idone = 0;
            size_t odone = 0;
            soxr_process(m_resampler, nullptr, 0, &idone, m_resampled.data() + given * channels,
                         room - given, &odone);
            if (odone == 0) break;
            given += odone;
        }
        // After the end of input has been signalled, the resampler needs clearing before it can
        // take a new signal.
        soxr_clear(m_resampler);
    }
    framesTaken = static_cast<uint32_t>(taken);
    return static_cast<uint32_t>(given);
}

void PcmConverter::store(const int16_t* samples, uint32_t frames, uint8_t* out) const {
    const bool widen = workingChannels() < m_destination.nChannels;
    const size_t count = static_cast<size_t>(frames) * m_destination.nChannels;
    if (m_destination.wBitsPerSample == 16 && !widen) {
        std::memcpy(out, samples, count * sizeof(int16_t));
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // When widening, i / 2 hands each mono sample to both channels of its frame.
        const int16_t sample = samples[widen ? i / 2 : i];
        if (m_destination.wBitsPerSample == 16) {
            std::memcpy(out + 2 * i, &sample, 2);
        } else {
            // Rounds to the nearest 8-bit step. The clamp is for the top end: 32767 + 128 shifts
            // down to 128, which would wrap to 0 once offset. Samples that came from 8 bits return
            // unchanged.
            const int rounded = std::clamp((sample + 128) >> 8, -128, 127);
            out[i] = static_cast<uint8_t>(rounded + 128);
        }
    }
}
