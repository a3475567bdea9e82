#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class BackgroundMp3Encoder;
class EncoderWAV;
class EventLog;
class Notifier;
class WaveInRecorder;
class cLameEncoder;
class clsDSP;

// One recording from its start to its MP3, and the status the program ends
// with. The window (Form1) owns the working objects and the controls; it hands
// the session what its controls hold and shows what the session answers.
//
// The start checks what it was given, opens the take (EncoderWAV), sets the
// effects to the format and starts the capture; the MP3 is encoded while the
// take is written (BackgroundMp3Encoder into temprecord.mp3). The stop closes
// the take and keeps that MP3 when it stands for the take, or converts the
// take again (cLameEncoder) when it cannot be used; then it tells where the
// MP3 went.
class RecordingSession {
  public:
    // The window's working objects; they outlive the session's use of them
    // (attach() to detach()).
    struct Objects {
        WaveInRecorder& recorder;
        EncoderWAV& wav;
        cLameEncoder& encoder;
        clsDSP& dsp;
    };

    // programFolder: where temprecord.mp3 goes.
    RecordingSession(EventLog& eventLog, std::string programFolder);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Once the objects are made; detach() before they are released abandons
    // an MP3 encoding in progress (its file is deleted).
    void attach(Objects objects);
    void detach();

    // Where the stop tells which MP3 it saved: a line on terminal (nullptr:
    // none) and a notification through notifier (nullptr: none).
    void setSavedReport(std::FILE* terminal, Notifier* notifier) {
        m_savedTerminal = terminal;
        m_notifier = notifier;
    }

    // What the window's controls hold at the start.
    struct StartRequest {
        std::string outputFile;
        bool deviceSelected = false;
        int32_t rate = 0;
        int16_t channels = 0;
        std::string rateText;    // as typed, for the refusal of a rate
        std::string formatText;  // the WAV format as shown, for the refusal of a format
    };
    // How a start ended. Refused: nothing was started; message (with detail)
    // is what the user is told, and cause, when not empty, why, for the status
    // bar. CaptureFailed: the take's file is open but the capture did not
    // start; message says so. Recording: the take runs.
    struct StartResult {
        enum class Outcome { Refused, CaptureFailed, Recording };
        Outcome outcome = Outcome::Refused;
        std::string message;
        std::string detail;
        std::string cause;
    };
    StartResult start(const StartRequest& request);

    // The stop, once the capture has stopped: closes the take, makes its MP3
    // from the take in wavPath (elapsedMS long) and tells where it went.
    void finish(const std::string& wavPath, int32_t elapsedMS);

    // A block of the take could not be written: notes the status, writes the
    // cause to standard error and returns it. The window then stops the take.
    std::string writeFailed();

    // The status the program ends with (app/ExitStatus.h). noteExitStatus
    // keeps the first cause other than success: it is what ended the run.
    int exitStatus() const { return m_exitStatus; }
    void noteExitStatus(int status);

  private:
    StartResult refuse(int status, const std::string& message, const std::string& detail = {});
    StartResult encoderInitFailed(const std::string& cause);
    std::string encoderInitCause(int32_t result, const StartRequest& request) const;
    void reportKeptTake(const std::string& path);
    void startBackgroundMp3(int32_t rate, int16_t channels, const std::string& wavPath);
    bool finishBackgroundMp3(const std::string& wavPath, const std::string& mp3Path);
    void dropBackgroundMp3();
    void convertToMp3(const std::string& wavPath, const std::string& mp3Path);
    void reportSaved(const std::string& mp3Path, int32_t elapsedMS);
    std::string inProgramFolder(const std::string& name) const;

    EventLog& m_eventLog;
    std::string m_programFolder;
    std::optional<Objects> m_objects;
    // Encodes the take into the MP3 while it is written.
    std::unique_ptr<BackgroundMp3Encoder> m_cBackgroundMp3;
    int m_exitStatus = 0;
    std::FILE* m_savedTerminal = nullptr;
    Notifier* m_notifier = nullptr;
};
