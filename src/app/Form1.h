#pragma once

#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusFormat.h"

class EncoderWAV;
class cLameEncoder;
class PathPanel;
class PictureBox;
class clsDraw;
class clsSmooth;
class EventLog;
class FileDialog;
class clsDSP;
class FormatChooser;
class MessageBox;
class Mixer;
class Notifier;
class SharedLibraryLoader;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QTimer;
class RaisedError;
class RecordingSession;
class WaveInRecorder;
struct MeterLevels;
class WaveInput;

// The main window: the start-up (in the default layout or with every control),
// the device choice, the countdown, the start and stop of a recording (carried
// out by RecordingSession) and the path of every captured buffer.
// Every handler runs through runHandler(), which turns an escaped RaisedError
// into the unhandled-error report and ends the program.
class Form1 : public QWidget {
    Q_OBJECT

  public:
    // The system services the window and its objects work through.
    struct Services {
        WaveInput& waveInput;
        Mixer& mixer;
        MessageBox& messageBox;
        EventLog& eventLog;
        FormatChooser& formatChooser;
        FileDialog& fileDialog;
        SharedLibraryLoader& libraryLoader;  // the encoder shim's
        // Folder of the program's files (rec.wav, temprecord.mp3, tempr.wav, tempr.mp3).
        std::string programFolder;
    };

    explicit Form1(Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // Runs the start-up for the given command-line arguments (without the program name):
    // "--all-controls" shows every control. (`quillet wav2mp3` is BatchConversion's.)
    void Form_Load(const std::vector<std::string>& arguments);

    // True once the window has unloaded; the program then ends.
    bool isUnloaded() const { return m_unloaded; }
    // Called from the event loop once the window has unloaded, no handler is
    // running any more and the window's objects are released.
    void setOnUnloaded(std::function<void()> onUnloaded) { m_onUnloaded = std::move(onUnloaded); }
    // The status the program ends with once the window has unloaded (app/ExitStatus.h).
    int exitStatus() const;
    // How the unhandled-error report ends the program; tests replace it.
    void setTerminate(std::function<void(int exitCode)> terminate) {
        m_terminate = std::move(terminate);
    }
    // Where the stop tells which MP3 it saved: a line on terminal (nullptr:
    // none) and a notification through notifier (nullptr: none). Neither by default.
    void setSavedReport(std::FILE* terminal, Notifier* notifier);

    // With true (before Form_Load), the device list and its mixer lines are
    // filled once the window has first been painted, so that it shows without
    // waiting for the sound server; the first countdown tick or press of the
    // button fills them if no paint came first. A window no one can see fills
    // them at once. The countdown starts as it does without.
    void setDevicesAfterFirstPaint(bool after) { m_devicesAfterPaint = after; }

    // Handlers, public so that tests drive them as the user or the system would.
    void cmdDo_Click();
    void Timer1_Timer();
    void cboDev_Click();
    void clsRecorder_GotData(std::vector<int16_t>& intBuffer, int32_t& lngLen);
    void tmrVis_Timer();
    void cboRecLine_Click();
    void ApplyVolume();
    void cboSamplerate_Click();
    void cboSamplerate_KeyPress(int16_t& KeyAscii);
    void chkStereo_Click();
    void cmdSelFmt_Click();
    void cmdBrowse_Click();
    void chkFX_Click(int Index);
    void cmdFXOpts_Click();
    // Pauses a running recording or resumes it (the Pause button, Ctrl+P);
    // does nothing when no recording runs.
    void cmdPause_Click();
    // The same for a caller outside the window's handlers (SIGUSR1).
    void pauseOrResume();
    // A buffer that is not part of the take (paused, or before it): only shown.
    void clsRecorder_GotLevel(std::vector<int16_t>& intBuffer, int32_t& lngLen);

    // Read access for tests.
    WaveInRecorder& recorder() { return *clsRecorder; }
    const std::vector<int16_t>& samples() const { return m_intSamples; }
    int32_t elapsedMS() const { return m_lngElapsedMS; }
    QString recordButtonCaption() const;
    QPushButton* recordButton() const { return cmdDo; }
    QPushButton* pauseButton() const { return cmdPause; }
    QComboBox* deviceList() const { return cboDev; }
    QLineEdit* outputFileBox() const { return txtFile; }
    QComboBox* sampleRateBox() const { return cboSamplerate; }
    QCheckBox* stereoBox() const { return chkStereo; }
    QGroupBox* inputFrame() const { return frmInp; }
    QGroupBox* outputFrame() const { return frmOut; }
    QTimer* countdownTimer() const { return Timer1; }
    QTimer* displayTimer() const { return tmrVis; }
    clsDSP& effects() { return *m_cDSP; }
    EncoderWAV& wavEncoder() { return *m_cWAV; }
    QComboBox* lineList() const { return cboRecLine; }
    QSlider* volumeSlider() const { return sldVol; }
    QLabel* volumePercent() const { return lblVolPer; }
    QLineEdit* wavFormatBox() const { return txtWAVFmt; }
    QCheckBox* effectBox(int Index) const { return chkFX[Index]; }
    PictureBox* leftMeter() const { return picVUL; }
    PictureBox* rightMeter() const { return picVUR; }
    PictureBox* spectrumView() const { return picFreq; }
    PictureBox* waveformView() const { return picAmpl; }
    QString fileSizePanel() const;
    QString lengthPanel() const;
    QLabel* fileSizeLabel() const { return sbarFileSize; }
    QLabel* lengthLabel() const { return sbarLength; }
    // The panel that names the file the take goes to.
    QLabel* fileLabel() const;
    // What the status bar says over its panels (why a start failed), or empty.
    QString statusMessage() const;
    // "Input muted" while a recording runs from a line switched off in the mixer, else empty.
    QString inputPanel() const;
    // "Paused" while a recording is paused, else empty.
    QString pausePanel() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void buildControls();
    void buildPauseControls();
    void layOutControls();
    void showPauseControls();
    void startLevelCheck();
    void showLevels();
    void nameControls();
    void createMembers();
    void InitMainWindow();
    // The WAV file the stop sequence converts to MP3.
    std::string recordedWavPath() const;
    std::string inProgramFolder(const std::string& name) const;
    void FillDevices();
    void fillPendingDevices();
    void FillMixerLines();
    void listMixerLines();
    void showMixerLine();
    void followMixer();
    QString volumePercentText() const;
    void ShowWAVFormat();
    static void setPanelText(QLabel* panel, const QString& text);
    void drawDisplays(const MeterLevels& levels);
    int32_t rateFromControls() const;
    int16_t channelsFromControls() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void EnableFrames(bool enabled);
    void startSequence();
    void tellMutedInput();
    void stopSequence();
    void Form_Unload();
    void unload();
    void releaseObjects();
    void message(const std::string& text, const std::string& detail = {});

    void runHandler(const std::function<void()>& handler);
    void reportUnhandled(const RaisedError& error);

    Services m_services;

    std::unique_ptr<clsSmooth> m_cSmoothL;
    std::unique_ptr<clsSmooth> m_cSmoothR;
    std::unique_ptr<WaveInRecorder> clsRecorder;
    std::unique_ptr<EncoderWAV> m_cWAV;
    std::unique_ptr<clsDraw> m_cDraw;
    std::unique_ptr<clsDSP> m_cDSP;
    std::unique_ptr<cLameEncoder> m_cEncoder;
    // The take from its start to its MP3, and the exit status; it uses the
    // objects above from createMembers() to releaseObjects().
    std::unique_ptr<RecordingSession> m_session;

    std::vector<int16_t> m_intSamples;
    int32_t m_lngElapsedMS = 0;
    int32_t m_lngBytesPerSec = 0;
    bool m_blnInitDone = false;
    int32_t m_lngCountdown = 0;
    // With every control shown, the countdown starts when Record is pressed.
    bool m_countdownOnRecord = false;
    // Every control is shown: the Pause button, and the level check before the take.
    bool m_allControls = false;
    // What the status bar shows of the take (none, -1: the zero texts).
    std::optional<StatusFormat::ShownSize> m_shownSize;
    int32_t m_shownSeconds = -1;
    // The meters' peaks of every buffer since the last display tick (-1: no
    // buffer came), and those the last tick drew, which a tick without a new
    // buffer draws again.
    int32_t m_newPeakL = -1;
    int32_t m_newPeakR = -1;
    int32_t m_drawnPeakL = 0;
    int32_t m_drawnPeakR = 0;
    // What the waveform and the meters show (-1: nothing drawn yet).
    std::vector<int16_t> m_drawnSamples;
    float m_drawnLevelL = -1.0f;
    float m_drawnLevelR = -1.0f;

    bool m_devicesAfterPaint = false;
    bool m_devicesPending = false;  // the device list waits for the first paint

    int m_handlerDepth = 0;
    bool m_unloadRequested = false;
    bool m_unloaded = false;
    std::function<void()> m_onUnloaded;
    std::function<void(int)> m_terminate;

    QGroupBox* frmInp = nullptr;
    QLabel* lblDev = nullptr;
    QComboBox* cboDev = nullptr;
    QLabel* lblLine = nullptr;
    QComboBox* cboRecLine = nullptr;
    QLabel* lblVol = nullptr;
    QSlider* sldVol = nullptr;
    QLabel* lblVolPer = nullptr;
    QLabel* lblVUchL = nullptr;
    PictureBox* picVUL = nullptr;
    QLabel* lblVUchR = nullptr;
    PictureBox* picVUR = nullptr;
    PictureBox* picFreq = nullptr;
    PictureBox* picAmpl = nullptr;
    QPushButton* cmdDo = nullptr;
    QPushButton* cmdPause = nullptr;
    QLabel* sbarPaused = nullptr;
    QStatusBar* sbar = nullptr;
    QLabel* sbarFileSize = nullptr;
    QLabel* sbarLength = nullptr;
    QLabel* sbarInput = nullptr;
    PathPanel* sbarFile = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* tmrVis = nullptr;
    QGroupBox* frmEffects = nullptr;
    QCheckBox* chkFX[4] = {};
    QPushButton* cmdFXOpts = nullptr;
    QGroupBox* frmOut = nullptr;
    QWidget* picOutXP = nullptr;
    QLineEdit* txtFile = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QLabel* lblSamplerate = nullptr;
    QComboBox* cboSamplerate = nullptr;
    QCheckBox* chkStereo = nullptr;
    QLabel* lblWAVFmt = nullptr;
    QLineEdit* txtWAVFmt = nullptr;
    QPushButton* cmdSelFmt = nullptr;
};
