#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/IIRFilter.h"

// Real-time effects over blocks of 16-bit samples, changed in place: amplifier,
// feedback echo, four-stage swept phase shifter and a peaking equalizer of
// EqualizerBands biquads. Nothing is processed until both SampleRate and
// Channels have been written; the write that completes the pair prepares all
// effects, and every later write of either prepares them afresh (empty delay
// line, restarted sweep, redesigned bands).
//
// With two channels the samples alternate left, right, and each channel has
// its own echo delay, all-pass history and band filters, so each side sounds
// as a mono recording of it would; the phaser's sweep steps once per frame and
// is shared. Blocks need not hold whole frames: the next block goes on with
// the channel where the last one stopped.
//
// Refused writes raise RaisedError 32000 with the reason in its source field
// and leave the object unchanged: besides the ranges below, every factor and
// gain that is not a finite number. Processing allocates nothing.
class clsDSP {
  public:
    // Bits of EffectsUsed; other bits are ignored.
    enum Effect : int32_t { FxEcho = 1, FxPhaseShift = 2, FxAmplify = 4, FxEqualizer = 8 };

    clsDSP();

    // Hz, 1..96000 (else 32000 "invalid samplerate"). 0 until written.
    int32_t SampleRate() const { return m_lngSampleRate; }
    void setSampleRate(int32_t lngSR);

    // 1 or 2 (else 32000 "invalid channels"). 0 until written.
    int16_t Channels() const { return m_intChannels; }
    void setChannels(int16_t intCh);

    // Bit mask of Effect values. Default 0.
    int32_t EffectsUsed() const { return m_lngEffectsUsed; }
    void setEffectsUsed(int32_t ude) { m_lngEffectsUsed = ude; }

    // Echo delay in ms, at most 60000 (else 32000 "invalid echo length"); a
    // delay of no whole sample gives no echo. Default 100. Writing empties the
    // delay line.
    int32_t EchoLength() const { return m_lngEchoLength; }
    void setEchoLength(int32_t lngMS);

    // Echo feedback factor, at most 0.9 (larger values are stored as 0.9;
    // not finite: 32000 "invalid echo amount"). Default 0.4. Writing empties
    // the delay line.
    float EchoAmp() const { return m_sngEchoAmp; }
    void setEchoAmp(float sngAmp);

    // Amplifier gain in whole dB. Default 3.
    int32_t AmplifyDB() const { return m_lngAmplifyDB; }
    void setAmplifyDB(int32_t lngVol) { m_lngAmplifyDB = lngVol; }

    // Phase shifter; every write restarts the sweep from its lower limit.
    // Values that are not finite are refused (32000 "invalid phase shift").
    // Factor of the shifted signal. Default 1.
    float PhaseShiftWet() const { return m_sngShiftWet; }
    void setPhaseShiftWet(float sng);
    // Factor of the input signal. Default 1.
    float PhaseShiftDry() const { return m_sngShiftDry; }
    void setPhaseShiftDry(float sng);
    // Factor of the last shifted output fed back, above -1 and below 1 (else
    // 32000 "invalid phase shift": the loop would grow without end). Default 0.5.
    float PhaseShiftFeedback() const { return m_sngShiftFeedback; }
    void setPhaseShiftFeedback(float sng);
    // Sweep cycles per second. Default 1.
    float PhaseShiftSweepRate() const { return m_sngSweepRate; }
    void setPhaseShiftSweepRate(float sng);
    // Sweep width in octaves. Default 4.
    float PhaseShiftSweepRange() const { return m_sngSweepRange; }
    void setPhaseShiftSweepRange(float sng);
    // Lowest point of the sweep in Hz. Default 100. Below 0 Hz the all-pass
    // stages would be unstable: a negative value sweeps from 0 Hz.
    float PhaseShiftFrequency() const { return m_sngShiftFrequency; }
    void setPhaseShiftFrequency(float sng);

    // Centre of band Index (0..EqualizerBands-1) in whole Hz; 0 until designed.
    int32_t EqualizerBandFrequency(int32_t Index) const;
    // Gain of band Index in dB. Default 0. Writing redesigns every band. Not
    // finite: 32000 "invalid gain". A band that cannot be designed as a stable
    // filter at the rate (the lowest centre, 80 Hz, at or above half a very
    // low rate) passes the samples unchanged.
    float EqualizerBandGainDB(int32_t Index) const;
    void setEqualizerBandGainDB(int32_t Index, float gain_db);
    // 1..10 (else 32000 "Out Of Bounds!"). Default 7. Writing replaces all
    // bands by new ones at 0 dB.
    int32_t EqualizerBands() const { return m_lngBands; }
    void setEqualizerBands(int32_t lngBands);

    // Runs amplifier, echo, phase shifter and equalizer, in that order, over
    // the block in place, as EffectsUsed selects.
    void ProcessSamples(std::vector<int16_t>& intSamples);

  private:
    // The recursive state of one channel's four all-pass stages: each
    // stage's last input and last output.
    struct AllPassHistory {
        std::array<float, 4> in{};
        std::array<float, 4> out{};
    };
    static constexpr size_t kMaxChannels = 2;

    void InitEffects();
    void InitEcho();
    void InitPhaseShift();
    void InitEqualizer();
    struct PhaseSteps;
    PhaseSteps phaseSteps() const;
    void keepPhaseState(const PhaseSteps& steps);
    void runEcho(std::span<int16_t> s);
    void runPhaseShift(std::span<int16_t> s);
    void checkBand(int32_t Index) const;
    void runEqualizer(std::vector<int16_t>& intSamples);

    int32_t m_lngSampleRate = 0;
    int16_t m_intChannels = 0;
    int32_t m_lngEffectsUsed = 0;
    int32_t m_lngEchoLength = 100;
    float m_sngEchoAmp = 0.4f;
    int32_t m_lngAmplifyDB = 3;
    float m_sngShiftWet = 1.0f;
    float m_sngShiftDry = 1.0f;
    float m_sngShiftFeedback = 0.5f;
    float m_sngSweepRate = 1.0f;
    float m_sngSweepRange = 4.0f;
    float m_sngShiftFrequency = 100.0f;
    int32_t m_lngBands = 7;

    // The channel of the next sample to arrive; 0 after every format write.
    size_t m_nextChannel = 0;

    // One delay line for all channels, in frames as the block holds them:
    // EchoLength's worth of frames, so every sample meets its own channel's
    // sample of one delay before.
    std::vector<int16_t> m_intDelay;
    size_t m_lngDelayPos = 0;
    float m_sngEchoFactor = 0.0f;

    std::array<AllPassHistory, kMaxChannels> m_allPass{};
    float m_sngSweepMin = 0.0f;
    float m_sngSweepMax = 0.0f;
    float m_sngSweep = 0.0f;
    float m_sngSweepFactor = 1.0f;
    float m_sngSweepStep = 1.0f;

    std::vector<float> m_sngBandGain;
    // The band filters of each channel, designed alike; EqualizerBandFrequency
    // reads channel 0's.
    std::array<std::vector<IIRFilter>, kMaxChannels> m_cBands;
};
