#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/WindowSubclasser.h"
#include "platform/Mixer.h"
#include "platform/WaveInput.h"

class EventLog;
class MessageBox;

// Captures 16-bit PCM from a wave-in device into a ring of BufferCount
// buffers of BufferSize bytes and hands each filled buffer, in ring order, to
// the GotData handler on the UI thread. Also owns the chosen device's mixer.
//
// Sample layout of every buffer: 16-bit signed little-endian PCM, two
// channels interleaved left first. Shows no message of its own when capture
// fails (StartRecord returns false); only the notification window's
// interception reports its errors (WindowSubclasser).
class WaveInRecorder {
  public:
    // intBuffer: the recorder's own buffer of BufferSize/2 samples, valid only
    // while the handler runs (the device refills it afterwards); copy it to
    // keep or alter it, never resize it. lngLen: bytes of audio at its start,
    // a copy (changing it changes nothing). The handler may call any member,
    // StopRecord included.
    using GotDataHandler = std::function<void(std::vector<int16_t>& intBuffer, int32_t& lngLen)>;
    // Called on the UI thread when the device fails for good during a
    // recording (it was unplugged, its sound server ended); the recording is
    // still open and the handler is expected to stop it.
    using CaptureFailedHandler = std::function<void()>;
    // Called on the UI thread when the input stops arriving during a
    // recording and the device is being opened again (false), and when it
    // flows again (true).
    using InputFlowHandler = std::function<void(bool flowing)>;
    // Called, as GotData would be and with the same contract, for every
    // filled buffer that is not part of the take: during a pause and during a
    // level check. Such buffers only show the input.
    using GotLevelHandler = GotDataHandler;

    WaveInRecorder(WaveInput& waveInput, Mixer& mixer, MessageBox& messageBox, EventLog& eventLog);
    // Stops a recording before closing the mixer.
    ~WaveInRecorder();
    WaveInRecorder(const WaveInRecorder&) = delete;
    WaveInRecorder& operator=(const WaveInRecorder&) = delete;

    void setGotDataHandler(GotDataHandler handler);
    void setCaptureFailedHandler(CaptureFailedHandler handler);
    void setInputFlowHandler(InputFlowHandler handler);
    void setGotLevelHandler(GotLevelHandler handler);

    bool IsRecording() const;
    // Always true; no GotData is raised after it returns.
    bool StopRecord();
    // SampleRate in Hz; Channels 1 or 2. False, with everything undone, when
    // the device refuses, when already recording, or when BufferCount < 1 or
    // BufferSize is not an even number of at least 2 bytes.
    bool StartRecord(int32_t SampleRate, int16_t Channels);

    // While paused the device keeps running and its buffers go back to it as
    // before, so the input never runs dry (no gap, no stall), and resuming
    // is instant; each buffer goes to the GotLevel handler instead of
    // GotData. Only a recording can be paused; StopRecord ends the pause.
    void setPaused(bool paused);
    bool IsPaused() const;

    // Opens the chosen device for reading before a take, so that its level
    // can be seen and set: every buffer goes to the GotLevel handler,
    // IsRecording stays false and nothing else is reported. False when the
    // device refuses (nothing stays open) or a recording runs. StartRecord
    // ends a level check before it opens the device for the take.
    bool StartLevelCheck(int32_t SampleRate, int16_t Channels);
    bool IsLevelChecking() const;
    void StopLevelCheck();

    // Used by the next StartRecord.
    int32_t BufferCount() const;
    void setBufferCount(int32_t count);
    int32_t BufferSize() const;
    void setBufferSize(int32_t bytes);

    int32_t DeviceCount() const;
    // At most 31 characters; empty for an index without a device.
    std::string DeviceName(int32_t Index) const;
    // Chooses device Index together with its mixer; false (and no device
    // chosen) when its mixer does not open, false and no change when Index is
    // out of range.
    bool SelectDevice(int32_t Index);
    // -1 (WAVE_MAPPER) when none is chosen.
    int32_t SelectedDevice() const;

    // The chosen device's mixer, seen as the input lines (numbered from 0)
    // of its recording destination. Every member asks the mixer afresh;
    // without a mixer they give 0, "", false, -1, 0 and 0. A value the mixer
    // cannot read is never taken for another: the member gives the last
    // value it read on this mixer (-1, 0 or false before the first).
    int32_t MixerLineCount() const;
    // At most 63 characters; empty for an index without a line.
    std::string MixerLineName(int32_t Index) const;
    // Makes line Index the only line that records, through the
    // destination's MUX: also the line that reads back as the selection
    // already (the user asked for it; others may be on as well). False when
    // there is no recording destination or no MUX, or the mixer refused the
    // change or a part of it.
    bool SelectMixerLine(int32_t Index);
    // Whether SelectMixerLine finds a MUX to set; writes nothing, so that
    // the start-up leaves the mixer as it found it.
    bool MixerLinesSelectable() const;
    // The line the MUX names: the line last picked while its item is still
    // set, else the highest set item (the first line that is on);
    // MixerLineCount - 1 when there is no MUX or no item is set.
    int32_t SelectedMixerLine() const;
    // Component type of line Index (-1: the selected line); 0 without a line.
    int32_t MixerLineType(int32_t Index) const;
    // Raw value of the selected line's volume control, first channel; 0
    // without a control. Writing sets every channel to Volume.
    int32_t MixerLineVolume() const;
    void setMixerLineVolume(int32_t Volume);
    // Whether the selected line has a volume control that can move.
    bool MixerLineHasVolume() const;
    // Whether the selected line is switched off in the mixer (its mute
    // control reads set, on any channel); false without such a control.
    // Reads only: the line stays as the user left it.
    bool MixerLineMuted() const;
    // Whether the mixer may show something else since the last call (another
    // program changed it, it came back, a read failed); one poll, no wait.
    bool MixerChanged();

  private:
    struct CaptureBuffer {
        WAVEHDR header;
        std::vector<int16_t> samples;
    };

    void OpenNotifyWindow();
    void CloseNotifyWindow();
    void OnBufferDone(int32_t uMsg, intptr_t lParam);
    CaptureBuffer* bufferOf(intptr_t lParam);
    void undoStart(int32_t preparedCount);
    bool openCapture(int32_t SampleRate, int16_t Channels);
    void closeCapture();

    bool findRecordingDestination(MIXERLINE& destination) const;
    bool findRecordingDestinationByType(MIXERLINE& destination) const;
    bool inputLine(uint32_t destination, int32_t Index, MIXERLINE& line) const;
    bool muxControls(const MIXERLINE& destination, std::vector<MIXERCONTROL>& controls) const;
    // False when the mixer could not read them.
    bool muxItems(const MIXERCONTROL& control, MIXERCONTROLDETAILS& details,
                  std::vector<MIXERCONTROLDETAILS_BOOLEAN>& items) const;
    bool findMux(std::vector<MIXERCONTROL>& controls) const;
    int64_t selectedItem(const std::vector<MIXERCONTROLDETAILS_BOOLEAN>& items) const;
    bool selectedLineVolume(MIXERLINE& line, uint32_t& controlId) const;
    bool lineControl(uint32_t lineId, uint32_t controlType, MIXERCONTROL& control) const;
    MIXERCONTROLDETAILS volumeDetails(const MIXERLINE& line, uint32_t controlId,
                                      std::vector<MIXERCONTROLDETAILS_UNSIGNED>& values) const;

    WaveInput& m_waveInput;
    Mixer& m_mixer;
    WindowSubclasser m_subclasser;
    GotDataHandler m_gotData;
    CaptureFailedHandler m_captureFailed;
    InputFlowHandler m_inputFlow;
    GotLevelHandler m_gotLevel;

    int32_t m_bufferCount = 5;
    int32_t m_bufferSize = 10240;
    int32_t m_selectedDevice = WAVE_MAPPER;
    HWAVEIN m_hWaveIn = 0;
    bool m_levelCheck = false;  // the open device serves a level check, not a take
    bool m_paused = false;
    HMIXER m_hMixer = 0;
    // The line the user last picked on this mixer, -1 for none: where other
    // programs turned more lines on, it is still the one that records.
    int32_t m_pickedLine = -1;
    // The last values read on this mixer, for a read that fails.
    mutable int32_t m_lastSelected = -1;
    mutable int32_t m_lastVolume = 0;
    mutable bool m_lastMuted = false;
    WindowHandle m_hWnd = 0;
    std::vector<CaptureBuffer> m_ring;
};
