#include "capture/WaveInRecorder.h"

#include <cstring>

WaveInRecorder::WaveInRecorder(WaveInput& waveInput, Mixer& mixer, MessageBox& messageBox,
                               EventLog& eventLog)
    : m_waveInput(waveInput), m_mixer(mixer), m_subclasser(messageBox, eventLog) {}

WaveInRecorder::~WaveInRecorder() {
    if (IsRecording()) StopRecord();
    if (m_hMixer != 0) m_mixer.close(m_hMixer);
}

void WaveInRecorder::setGotDataHandler(GotDataHandler handler) { m_gotData = std::move(handler); }

bool WaveInRecorder::IsRecording() const { return m_hWaveIn != 0; }

int32_t WaveInRecorder::BufferCount() const { return m_bufferCount; }
void WaveInRecorder::setBufferCount(int32_t count) { m_bufferCount = count; }
int32_t WaveInRecorder::BufferSize() const { return m_bufferSize; }
void WaveInRecorder::setBufferSize(int32_t bytes) { m_bufferSize = bytes; }
int32_t WaveInRecorder::SelectedDevice() const { return m_selectedDevice; }

bool WaveInRecorder::StartRecord(int32_t SampleRate, int16_t Channels) {
    // Replacing the ring while the device holds it would let it write into freed memory.
    if (IsRecording()) return false;
    if (m_bufferCount < 1 || m_bufferSize < 2 || m_bufferSize % 2 != 0) return false;

    m_ring = std::vector<CaptureBuffer>(static_cast<size_t>(m_bufferCount));
    OpenNotifyWindow();

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<uint16_t>(Channels);
    format.nSamplesPerSec = static_cast<uint32_t>(SampleRate);
    format.wBitsPerSample = 16;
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
        buffer.header.dwUser = static_cast<uintptr_t>(i);
        if (m_waveInput.prepareHeader(m_hWaveIn, buffer.header) != MMSYSERR_NOERROR) {
            undoStart(i);
            return false;
        }
    }
    if (m_waveInput.start(m_hWaveIn) != MMSYSERR_NOERROR) {
        undoStart(m_bufferCount);
        return false;
    }
    for (CaptureBuffer& buffer : m_ring) m_waveInput.addBuffer(m_hWaveIn, buffer.header);
    return true;
}

void WaveInRecorder::undoStart(int32_t preparedCount) {
    for (int32_t i = 0; i < preparedCount; ++i) {
        m_waveInput.unprepareHeader(m_hWaveIn, m_ring[static_cast<size_t>(i)].header);
    }
    m_waveInput.close(m_hWaveIn);
    m_hWaveIn = 0;
    CloseNotifyWindow();
}

bool WaveInRecorder::StopRecord() {
    if (m_hWaveIn != 0) {
        m_waveInput.stop(m_hWaveIn);
        m_waveInput.reset(m_hWaveIn);
        for (CaptureBuffer& buffer : m_ring) m_waveInput.unprepareHeader(m_hWaveIn, buffer.header);
        m_waveInput.close(m_hWaveIn);
        m_hWaveIn = 0;
    }
    CloseNotifyWindow();
    return true;
}

int32_t WaveInRecorder::DeviceCount() const { return m_waveInput.getNumDevs(); }

std::string WaveInRecorder::DeviceName(int32_t Index) const {
    WAVEINCAPS caps;
    m_waveInput.getDevCaps(Index, caps);
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname - 1));
}

bool WaveInRecorder::SelectDevice(int32_t Index) {
    if (Index < 0 || Index > DeviceCount() - 1) return false;
    m_selectedDevice = WAVE_MAPPER;
    if (m_hMixer != 0) {
        m_mixer.close(m_hMixer);
        m_hMixer = 0;
    }
    m_mixer.open(m_hMixer, Index);
    if (m_hMixer == 0) return false;
    m_selectedDevice = Index;
    return true;
}

void WaveInRecorder::OpenNotifyWindow() {
    m_hWnd = NotifyWindow::create("WAVE_IN_WINDOW");
    m_subclasser.sc_Subclass(
        m_hWnd, 0,
        [this](bool, bool&, intptr_t&, NotifyWindow::Handle, int32_t uMsg, uintptr_t,
               intptr_t lParam, int32_t&) { OnBufferDone(uMsg, lParam); });
    if (NotifyDispatcher* dispatcher = m_subclasser.zMap_hWnd(m_hWnd)) {
        m_subclasser.zAddMsg(static_cast<int32_t>(MM_WIM_DATA), dispatcher->afterTable());
    }
}

void WaveInRecorder::CloseNotifyWindow() {
    if (m_hWnd == 0) return;
    m_subclasser.sc_UnSubclass(m_hWnd);
    NotifyWindow::destroy(m_hWnd);
    m_hWnd = 0;
}

WaveInRecorder::CaptureBuffer* WaveInRecorder::bufferOf(intptr_t lParam) {
    // Only the address of one of our own headers is trusted as a header.
    for (CaptureBuffer& buffer : m_ring) {
        if (reinterpret_cast<intptr_t>(&buffer.header) == lParam) return &buffer;
    }
    return nullptr;
}

void WaveInRecorder::OnBufferDone(int32_t uMsg, intptr_t lParam) {
    if (uMsg != static_cast<int32_t>(MM_WIM_DATA)) return;
    CaptureBuffer* buffer = bufferOf(lParam);
    if (!buffer) return;
    const WAVEHDR header = buffer->header;
    const HWAVEIN capture = m_hWaveIn;
    int32_t lngLen = static_cast<int32_t>(header.dwBytesRecorded);
    if (m_gotData) m_gotData(buffer->samples, lngLen);
    // A handler that stopped (or stopped and restarted) the capture took the buffer out of play.
    if (m_hWaveIn != 0 && m_hWaveIn == capture) {
        m_waveInput.addBuffer(m_hWaveIn, m_ring[header.dwUser].header);
    }
}
