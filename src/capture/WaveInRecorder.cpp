/*
 * Captures 16-bit PCM through a ring of buffers and controls the recording line of the selected
 * device's mixer. openCapture creates a notification window, opens the device on it and queues the
 * ring; OnBufferDone then hands each filled buffer to a handler and returns it to the device until
 * closeCapture. A recording and a level check share the one device handle and the ring, so they
 * exclude each other. The mixer methods use the mixer opened by SelectDevice and look up lines and
 * controls afresh on each call, falling back on the last good value when a read fails.
 */
#include "capture/WaveInRecorder.h"

#include <algorithm>
#include <cstring>

#include "platform/NotifyWindows.h"

WaveInRecorder::WaveInRecorder(WaveInput& waveInput, Mixer& mixer, MessageBox& messageBox,
                               EventLog& eventLog)
    : m_waveInput(waveInput), m_mixer(mixer), m_subclasser(messageBox, eventLog) {}

WaveInRecorder::~WaveInRecorder() {
    // An open handle can also belong to a level check; StopRecord ends either, as both close
    // through closeCapture. The mixer has a handle of its own and stays open between captures.
    if (m_hWaveIn != 0) StopRecord();
    if (m_hMixer != 0) m_mixer.close(m_hMixer);
}

// Receives the buffers of a recording that is not paused, with the length in bytes rather than
// samples.
void WaveInRecorder::setGotDataHandler(GotDataHandler handler) { m_gotData = std::move(handler); }

void WaveInRecorder::setCaptureFailedHandler(CaptureFailedHandler handler) {
    m_captureFailed = std::move(handler);
}

void WaveInRecorder::setInputFlowHandler(InputFlowHandler handler) {
    m_inputFlow = std::move(handler);
}

// Receives the buffers of a level check and those of a paused recording, so a meter can go on
// moving while nothing is kept.
void WaveInRecorder::setGotLevelHandler(GotLevelHandler handler) {
    m_gotLevel = std::move(handler);
}

// A paused recording still counts as recording; an open device alone does not, since a level check
// holds one too.
bool WaveInRecorder::IsRecording() const { return m_hWaveIn != 0 && !m_levelCheck; }

// A pause asked for outside a recording is dropped, and closeCapture clears the flag, so a new
// recording starts unpaused.
void WaveInRecorder::setPaused(bool paused) { m_paused = paused && IsRecording(); }

bool WaveInRecorder::IsPaused() const { return m_paused; }

bool WaveInRecorder::IsLevelChecking() const { return m_levelCheck; }

bool WaveInRecorder::StartLevelCheck(int32_t SampleRate, int16_t Channels) {
    if (IsRecording()) return false;
    // A level check already running is closed first, because openCapture replaces the ring and the
    // device must not be holding it then.
    StopLevelCheck();
    m_levelCheck = openCapture(SampleRate, Channels);
    return m_levelCheck;
}

void WaveInRecorder::StopLevelCheck() {
    if (m_levelCheck) closeCapture();
}

int32_t WaveInRecorder::BufferCount() const { return m_bufferCount; }
// Takes effect at the next openCapture, which checks it. A running capture is not disturbed:
// closeCapture walks m_ring, not this count.
void WaveInRecorder::setBufferCount(int32_t count) { m_bufferCount = count; }
int32_t WaveInRecorder::BufferSize() const { return m_bufferSize; }
void WaveInRecorder::setBufferSize(int32_t bytes) { m_bufferSize = bytes; }
int32_t WaveInRecorder::SelectedDevice() const { return m_selectedDevice; }

bool WaveInRecorder::StartRecord(int32_t SampleRate, int16_t Channels) {
    // Replacing the ring while the device holds it would let it write into freed memory.
    if (IsRecording()) return false;
    // A recording takes precedence over a level check, which gives up the device here.
    StopLevelCheck();
    return openCapture(SampleRate, Channels);
}

bool WaveInRecorder::openCapture(int32_t SampleRate, int16_t Channels) {
    // A sample takes two bytes, so an odd size would split one. A size of 4096 gives 2048 samples
    // per buffer. Refusing here leaves nothing to undo.
    if (m_bufferCount < 1 || m_bufferSize < 2 || m_bufferSize % 2 != 0) return false;

    // Sized once per capture: the device is given pointers to the headers and samples inside, so
    // the vector must not grow or be replaced before closeCapture.
    m_ring = std::vector<CaptureBuffer>(static_cast<size_t>(m_bufferCount));
    // The window has to exist before the device is opened, as open is given its handle for the
    // notifications.
    OpenNotifyWindow();

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<uint16_t>(Channels);
    format.nSamplesPerSec = static_cast<uint32_t>(SampleRate);
    format.wBitsPerSample = 16;
    // Bytes per frame over all channels: stereo gives 2 * 16 / 8 = 4, and at 44100 frames a second
    // the next line gives 176400 bytes a second.
    format.nBlockAlign = static_cast<uint16_t>(Channels * 16 / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * static_cast<uint32_t>(SampleRate);
    format.cbSize = 0;

    if (m_waveInput.open(m_hWaveIn, m_selectedDevice, format, m_hWnd) != MMSYSERR_NOERROR) {
        m_hWaveIn = 0;
        CloseNotifyWindow();
        return false;
    }
    for (int32_t i = 0; i < m_bufferCount; ++i) {
        CaptureBuffer& buffer = m_ring[static_cast<size_t>(i)];
        buffer.samples.assign(static_cast<size_t>(m_bufferSize / 2), 0);
        buffer.header = WAVEHDR{};
        buffer.header.lpData = reinterpret_cast<char*>(buffer.samples.data());
        buffer.header.dwBufferLength = static_cast<uint32_t>(m_bufferSize);
        // The slot number travels with the header, so that OnBufferDone can find the buffer again
        // by index.
        buffer.header.dwUser = static_cast<uintptr_t>(i);
        if (m_waveInput.prepareHeader(m_hWaveIn, buffer.header) != MMSYSERR_NOERROR) {
            // Buffer i itself was not prepared, so i is exactly the number of earlier ones to
            // undo: a failure at i = 2 unprepares 0 and 1.
            undoStart(i);
            return false;
        }
    }
    if (m_waveInput.start(m_hWaveIn) != MMSYSERR_NOERROR) {
        undoStart(m_bufferCount);
        return false;
    }
    // Buffers are queued only once the start has succeeded; undoStart therefore never meets a
    // queued buffer and needs no reset.
    for (CaptureBuffer& buffer : m_ring) m_waveInput.addBuffer(m_hWaveIn, buffer.header);
    return true;
}

// Takes back a half-finished openCapture: the first preparedCount headers, then the device, then
// the window. The handle must still be valid for the first two steps, so it is zeroed after them.
void WaveInRecorder::undoStart(int32_t preparedCount) {
    for (int32_t i = 0; i < preparedCount; ++i) {
        m_waveInput.unprepareHeader(m_hWaveIn, m_ring[static_cast<size_t>(i)].header);
    }
    m_waveInput.close(m_hWaveIn);
    m_hWaveIn = 0;
    CloseNotifyWindow();
}

bool WaveInRecorder::StopRecord() {
    closeCapture();
    return true;
}

// Common end of recordings and level checks; with nothing open it merely clears the flags. The
// ring is kept until the next openCapture, so samples a handler is still reading stay in memory
// when that handler stops the capture.
void WaveInRecorder::closeCapture() {
    if (m_hWaveIn != 0) {
        m_waveInput.stop(m_hWaveIn);
        // By the waveIn rules a reset gives back the buffers still queued; only then can they be
        // unprepared, and the device closed after that.
        m_waveInput.reset(m_hWaveIn);
        for (CaptureBuffer& buffer : m_ring) m_waveInput.unprepareHeader(m_hWaveIn, buffer.header);
        m_waveInput.close(m_hWaveIn);
        m_hWaveIn = 0;
    }
    m_levelCheck = false;
    m_paused = false;
    CloseNotifyWindow();
}

int32_t WaveInRecorder::DeviceCount() const { return m_waveInput.getNumDevs(); }

std::string WaveInRecorder::DeviceName(int32_t Index) const {
    WAVEINCAPS caps;
    m_waveInput.getDevCaps(Index, caps);
    // The length is bounded by the array less one, so a name without a terminator cannot be read
    // past its end.
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname - 1));
}

// The index is checked against the list as last filled (by DeviceCount):
// filling it again here could move the index to another device.
bool WaveInRecorder::SelectDevice(int32_t Index) {
    WAVEINCAPS caps;
    if (Index < 0 || m_waveInput.getDevCaps(Index, caps) != MMSYSERR_NOERROR) return false;
    // An index refused above changes nothing. From here on the old device is dropped: if the mixer
    // does not open, the result is false and WAVE_MAPPER stays selected, leaving the choice of
    // device to the system. The remembered line, volume and mute state described the old mixer and
    // must not serve as fallbacks for the new one.
    m_selectedDevice = WAVE_MAPPER;
    m_pickedLine = -1;
    m_lastSelected = -1;
    m_lastVolume = 0;
    m_lastMuted = false;
    if (m_hMixer != 0) {
        m_mixer.close(m_hMixer);
        m_hMixer = 0;
    }
    m_mixer.open(m_hMixer, Index);
    if (m_hMixer == 0) return false;
    m_selectedDevice = Index;
    return true;
}

// Messages are entered in the after table alone, so OnBufferDone runs once per message, after the
// window's previous procedure. The handler captures this, so the subclass has to end before the
// recorder does.
void WaveInRecorder::OpenNotifyWindow() {
    m_hWnd = NotifyWindows::create("WAVE_IN_WINDOW");
    m_subclasser.sc_Subclass(m_hWnd, 0,
                             [this](bool, bool&, intptr_t&, WindowHandle, int32_t uMsg, uintptr_t,
                                    intptr_t lParam, int32_t&) { OnBufferDone(uMsg, lParam); });
    if (NotifyDispatcher* dispatcher = m_subclasser.zMap_hWnd(m_hWnd)) {
        m_subclasser.zAddMsg(static_cast<int32_t>(MM_WIM_DATA), dispatcher->afterTable());
        m_subclasser.zAddMsg(static_cast<int32_t>(MM_WIM_ERROR), dispatcher->afterTable());
        m_subclasser.zAddMsg(static_cast<int32_t>(MM_WIM_INPUT), dispatcher->afterTable());
    }
}

void WaveInRecorder::CloseNotifyWindow() {
    if (m_hWnd == 0) return;
    // The subclass is removed while the window still exists, so that its procedure can be put
    // back. Zeroing the handle makes a second call do nothing.
    m_subclasser.sc_UnSubclass(m_hWnd);
    NotifyWindows::destroy(m_hWnd);
    m_hWnd = 0;
}

// Finds the ring slot whose header has this address; null for an address outside the present ring,
// such as one left from an earlier ring.
WaveInRecorder::CaptureBuffer* WaveInRecorder::bufferOf(intptr_t lParam) {
    // Only the address of one of our own headers is trusted as a header.
    for (CaptureBuffer& buffer : m_ring) {
        if (reinterpret_cast<intptr_t>(&buffer.header) == lParam) return &buffer;
    }
    return nullptr;
}

void WaveInRecorder::OnBufferDone(int32_t uMsg, intptr_t lParam) {
    if (uMsg == static_cast<int32_t>(MM_WIM_ERROR)) {
        // Failures and input flow changes are reported for recordings only; a level check passes
        // over them silently.
        if (IsRecording() && m_captureFailed) m_captureFailed();
        return;
    }
    if (uMsg == static_cast<int32_t>(MM_WIM_INPUT)) {
        if (IsRecording() && m_inputFlow) m_inputFlow(lParam == WIM_INPUT_FLOWING);
        return;
    }
    if (uMsg != static_cast<int32_t>(MM_WIM_DATA)) return;
    CaptureBuffer* buffer = bufferOf(lParam);
    if (!buffer) return;
    // Copied, along with the capture handle, because the handler may stop and restart the capture:
    // that replaces m_ring and leaves buffer dangling. After the handler only these copies are
    // used.
    const WAVEHDR header = buffer->header;
    const HWAVEIN capture = m_hWaveIn;
    int32_t lngLen = static_cast<int32_t>(header.dwBytesRecorded);
    // The buffer goes back to the device all the same: a pause or a level
    // check drops it here, never by holding the device's input back.
    const GotDataHandler& handler = m_levelCheck || m_paused ? m_gotLevel : m_gotData;
    if (handler) handler(buffer->samples, lngLen);
    // A handler that stopped (or stopped and restarted) the capture took the buffer out of play.
    if (m_hWaveIn != 0 && m_hWaveIn == capture) {
        m_waveInput.addBuffer(m_hWaveIn, m_ring[header.dwUser].header);
    }
}

// Scans the mixer's destinations in order and leaves the first wave input one in destination. When
// it returns false, the contents of destination mean nothing.
bool WaveInRecorder::findRecordingDestination(MIXERLINE& destination) const {
    if (m_hMixer == 0) return false;
    MIXERCAPS caps{};
    m_mixer.getDevCaps(m_hMixer, caps);
    // A destination whose query fails reads as type 0 and is passed over.
    for (uint32_t d = 0; d < caps.cDestinations; ++d) {
        destination = MIXERLINE{};
        destination.cbStruct = sizeof destination;
        destination.dwDestination = d;
        if (m_mixer.getLineInfo(m_hMixer, destination, MIXER_GETLINEINFOF_DESTINATION) ==
                MMSYSERR_NOERROR &&
            destination.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            return true;
    }
    return false;
}

// Asks the mixer for the destination by its type instead of scanning. findMux uses this way, the
// line queries the scan.
bool WaveInRecorder::findRecordingDestinationByType(MIXERLINE& destination) const {
    if (m_hMixer == 0) return false;
    destination = MIXERLINE{};
    destination.cbStruct = sizeof destination;
    destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    m_mixer.getLineInfo(m_hMixer, destination, MIXER_GETLINEINFOF_COMPONENTTYPE);
    // Re-reads the destination the query by type left in dwDestination.
    return m_mixer.getLineInfo(m_hMixer, destination, MIXER_GETLINEINFOF_DESTINATION) ==
           MMSYSERR_NOERROR;
}

// Index is the source number within the destination. On failure the line is reset, so a caller
// that ignores the result sees type 0 instead of leftovers.
bool WaveInRecorder::inputLine(uint32_t destination, int32_t Index, MIXERLINE& line) const {
    line = MIXERLINE{};
    line.cbStruct = sizeof line;
    line.dwDestination = destination;
    line.dwSource = static_cast<uint32_t>(Index);
    if (m_mixer.getLineInfo(m_hMixer, line, MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR)
        return true;
    line = MIXERLINE{};
    return false;
}

// Valid line indexes run from 0 to this count less one; without a mixer or a recording destination
// the count is 0.
int32_t WaveInRecorder::MixerLineCount() const {
    MIXERLINE destination;
    if (!findRecordingDestination(destination)) return 0;
    return static_cast<int32_t>(destination.cConnections);
}

std::string WaveInRecorder::MixerLineName(int32_t Index) const {
    MIXERLINE destination;
    MIXERLINE line;
    if (!findRecordingDestination(destination) ||
        !inputLine(destination.dwDestination, Index, line))
        return "";
    return std::string(line.szName, strnlen(line.szName, sizeof line.szName - 1));
}

int32_t WaveInRecorder::MixerLineType(int32_t Index) const {
    // -1 stands for the selected line. SelectedMixerLine can itself give -1, as it does without a
    // mixer; the lookup below then fails and the type is 0.
    if (Index == -1) Index = SelectedMixerLine();
    MIXERLINE destination;
    MIXERLINE line;
    if (!findRecordingDestination(destination) ||
        !inputLine(destination.dwDestination, Index, line))
        return 0;
    return static_cast<int32_t>(line.dwComponentType);
}

bool WaveInRecorder::muxControls(const MIXERLINE& destination,
                                 std::vector<MIXERCONTROL>& controls) const {
    // There is room for as many controls as the destination has, while the query asks for one
    // type. Entries it does not fill stay zeroed, which is why callers test each with isMux.
    controls.assign(destination.cControls, MIXERCONTROL{});
    MIXERLINECONTROLS query{};
    query.cbStruct = sizeof query;
    query.dwLineID = destination.dwLineID;
    query.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    query.cControls = destination.cControls;
    query.cbmxctrl = sizeof(MIXERCONTROL);
    query.pamxctrl = controls.empty() ? nullptr : controls.data();
    return m_mixer.getLineControls(m_hMixer, query, MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
               MMSYSERR_NOERROR &&
           !controls.empty();
}

// Reads the on/off state of every item of one mux. details points into items, so items must not be
// resized while details is in use.
bool WaveInRecorder::muxItems(const MIXERCONTROL& control, MIXERCONTROLDETAILS& details,
                              std::vector<MIXERCONTROLDETAILS_BOOLEAN>& items) const {
    items.assign(control.cMultipleItems, MIXERCONTROLDETAILS_BOOLEAN{});
    details = MIXERCONTROLDETAILS{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cMultipleItems = control.cMultipleItems;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = items.data();
    return m_mixer.getControlDetails(m_hMixer, details, MIXER_GETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

namespace {

bool isMux(const MIXERCONTROL& control) {
    // All bits of the type must be present, so a zeroed entry from muxControls does not pass.
    return (control.dwControlType & MIXERCONTROL_CONTROLTYPE_MUX) == MIXERCONTROL_CONTROLTYPE_MUX;
}

}  // namespace

// The item the read-back takes as the selection: that of the line last
// picked while it is still set, else the highest set one (the first line
// that is on); 0 when none is.
int64_t WaveInRecorder::selectedItem(const std::vector<MIXERCONTROLDETAILS_BOOLEAN>& items) const {
    const int64_t picked = static_cast<int64_t>(items.size()) - m_pickedLine - 1;
    if (m_pickedLine >= 0 && picked >= 0 && items[static_cast<size_t>(picked)].fValue != 0)
        return picked;
    int64_t item = 0;
    for (size_t m = 0; m < items.size(); ++m) {
        if (items[m].fValue != 0) item = static_cast<int64_t>(m);
    }
    return item;
}

// False covers a missing mixer, a missing recording destination and a destination without controls
// or a mux. On true, controls has at least one entry, so callers may read controls[0].
bool WaveInRecorder::findMux(std::vector<MIXERCONTROL>& controls) const {
    MIXERLINE destination;
    return findRecordingDestinationByType(destination) && muxControls(destination, controls);
}

// The MUX items run in the reverse order of the lines: item k stands for
// line MixerLineCount - 1 - k. The pass runs once, whatever the index of the
// recording destination. The item is written whatever the read-back says, so
// that a pick of the line shown turns the others off; the mixer writes only
// what differs.
bool WaveInRecorder::SelectMixerLine(int32_t Index) {
    const int64_t item = int64_t{MixerLineCount()} - Index - 1;
    std::vector<MIXERCONTROL> controls;
    if (!findMux(controls)) return false;
    if (item < 0 || item >= controls[0].cMultipleItems) return true;
    bool done = true;
    for (const MIXERCONTROL& control : controls) {
        if (!isMux(control)) continue;
        std::vector<MIXERCONTROLDETAILS_BOOLEAN> items(control.cMultipleItems);
        for (size_t m = 0; m < items.size(); ++m)
            items[m].fValue = m == static_cast<size_t>(item) ? 1 : 0;
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = 1;
        details.cMultipleItems = control.cMultipleItems;
        details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
        details.paDetails = items.data();
        // The write stands before done in the condition: the other way round, one refusal would
        // keep the remaining mux controls from being written.
        done = m_mixer.setControlDetails(m_hMixer, details, MIXER_SETCONTROLDETAILSF_VALUE) ==
                   MMSYSERR_NOERROR &&
               done;
    }
    // After a refusal the read-back tells which line records.
    m_pickedLine = done ? Index : -1;
    return done;
}

// Tells whether SelectMixerLine has a mux to write to; the selection itself is neither read nor
// changed.
bool WaveInRecorder::MixerLinesSelectable() const {
    std::vector<MIXERCONTROL> controls;
    return findMux(controls);
}

int32_t WaveInRecorder::SelectedMixerLine() const {
    if (m_hMixer == 0) return -1;
    // Without a mux the item stays 0, which reads as the last line: 4 lines give 4 - 0 - 1 = 3,
    // and no lines give -1. With several mux controls the last one read decides.
    int64_t item = 0;
    std::vector<MIXERCONTROL> controls;
    if (findMux(controls)) {
        for (const MIXERCONTROL& control : controls) {
            if (!isMux(control)) continue;
            MIXERCONTROLDETAILS details;
            std::vector<MIXERCONTROLDETAILS_BOOLEAN> items;
            // A failed read reports the line last known, so a passing mixer error does not look
            // like a change of selection.
            if (!muxItems(control, details, items)) return m_lastSelected;
            item = selectedItem(items);
        }
    }
    m_lastSelected = static_cast<int32_t>(MixerLineCount() - item - 1);
    return m_lastSelected;
}

// Fills in the selected input line and the id of its volume control, the common ground of reading,
// writing and testing the volume. It fails without a recording destination, when the mixer knows
// no line of that type, or when the line has no volume control.
bool WaveInRecorder::selectedLineVolume(MIXERLINE& line, uint32_t& controlId) const {
    MIXERLINE destination;
    if (!findRecordingDestination(destination)) return false;
    inputLine(destination.dwDestination, SelectedMixerLine(), line);
    // A failed line query leaves type 0, which no line has.
    MIXERLINE byType{};
    byType.cbStruct = sizeof byType;
    byType.dwComponentType = line.dwComponentType;
    if (m_mixer.getLineInfo(m_hMixer, byType, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR)
        return false;
    MIXERCONTROL control{};
    if (!lineControl(line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, control)) return false;
    controlId = control.dwControlID;
    return true;
}

// The control of the given type on a line.
bool WaveInRecorder::lineControl(uint32_t lineId, uint32_t controlType,
                                 MIXERCONTROL& control) const {
    // Room for a single control is offered, written straight into the caller's variable; false
    // means that the line has none of this type or that the query failed.
    MIXERLINECONTROLS query{};
    query.cbStruct = sizeof query;
    query.dwLineID = lineId;
    query.dwControlType = controlType;
    query.cControls = 1;
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    return m_mixer.getLineControls(m_hMixer, query, MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
}

// values holds one value per channel, at least two (left, right), so that a
// line of any channel count is read and written in full.
MIXERCONTROLDETAILS WaveInRecorder::volumeDetails(
    const MIXERLINE& line, uint32_t controlId,
    std::vector<MIXERCONTROLDETAILS_UNSIGNED>& values) const {
    // The returned details point into values, which must therefore outlive them and keep its size.
    // A mono line gets 2 values of which cChannels = 1 is exchanged; a line of 6 channels gets 6.
    values.assign(std::max<size_t>(2, line.cChannels), MIXERCONTROLDETAILS_UNSIGNED{});
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = line.cChannels;
    details.cMultipleItems = 0;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values.data();
    return details;
}

// The first channel stands for the whole line. The result is 0 when there is no volume control,
// but the last value read when the control exists and the read fails.
int32_t WaveInRecorder::MixerLineVolume() const {
    MIXERLINE line;
    uint32_t controlId = 0;
    if (!selectedLineVolume(line, controlId)) return 0;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    MIXERCONTROLDETAILS details = volumeDetails(line, controlId, values);
    if (m_mixer.getControlDetails(m_hMixer, details, MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return m_lastVolume;
    m_lastVolume = static_cast<int32_t>(values[0].dwValue);
    return m_lastVolume;
}

// Writing the value the line reads as writes nothing, so that writing back
// what was read keeps the line as it is (its balance among others). A read
// that fails tells nothing: the user's value is written.
void WaveInRecorder::setMixerLineVolume(int32_t Volume) {
    MIXERLINE line;
    uint32_t controlId = 0;
    if (!selectedLineVolume(line, controlId)) return;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    MIXERCONTROLDETAILS details = volumeDetails(line, controlId, values);
    // Only the first channel is compared. With the channels at 30000 and 20000, setting 30000
    // leaves both alone, while setting 25000 puts both at 25000.
    if (m_mixer.getControlDetails(m_hMixer, details, MIXER_GETCONTROLDETAILSF_VALUE) ==
            MMSYSERR_NOERROR &&
        values[0].dwValue == static_cast<uint32_t>(Volume))
        return;
    for (MIXERCONTROLDETAILS_UNSIGNED& value : values)
        value.dwValue = static_cast<uint32_t>(Volume);
    m_mixer.setControlDetails(m_hMixer, details, MIXER_SETCONTROLDETAILSF_VALUE);
}

// Runs the same lookup as the volume getter and setter, so it can tell a volume of 0 from a line
// without a volume control.
bool WaveInRecorder::MixerLineHasVolume() const {
    MIXERLINE line;
    uint32_t controlId = 0;
    return selectedLineVolume(line, controlId);
}

bool WaveInRecorder::MixerLineMuted() const {
    MIXERLINE destination;
    MIXERLINE line;
    if (!findRecordingDestination(destination) ||
        !inputLine(destination.dwDestination, SelectedMixerLine(), line))
        return false;
    MIXERCONTROL control{};
    // A line without a mute control counts as not muted.
    if (!lineControl(line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, control)) return false;
    // One value per channel, and at least one even if the line reports no channels, so that
    // paDetails points to real storage.
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(std::max<size_t>(1, line.cChannels));
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = static_cast<uint32_t>(values.size());
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = values.data();
    if (m_mixer.getControlDetails(m_hMixer, details, MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return m_lastMuted;
    // One muted channel is enough: stereo values of 0 and 1 read as muted. The result is kept for
    // the next read that fails.
    m_lastMuted =
        std::any_of(values.begin(), values.end(),
                    [](const MIXERCONTROLDETAILS_BOOLEAN& value) { return value.fValue != 0; });
    return m_lastMuted;
}

// Without an open mixer the answer is false and the mixer is not asked.
bool WaveInRecorder::MixerChanged() { return m_hMixer != 0 && m_mixer.changed(m_hMixer); }
