#include "app/RecordingSession.h"

#include <cctype>
#include <utility>
#include <vector>

#include "app/ExitStatus.h"
#include "app/StatusFormat.h"
#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "mp3/BackgroundMp3Encoder.h"
#include "mp3/cLameEncoder.h"
#include "platform/EventLog.h"
#include "platform/Notifier.h"
#include "platform/ProgramName.h"
#include "wavout/EncoderWAV.h"

namespace {

// A line on standard error, after the program's name.
void tellTerminal(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", ProgramName::base().c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace

RecordingSession::RecordingSession(EventLog& eventLog, std::string programFolder)
    : m_eventLog(eventLog), m_programFolder(std::move(programFolder)) {}

RecordingSession::~RecordingSession() { detach(); }

void RecordingSession::attach(Objects objects) { m_objects.emplace(objects); }

void RecordingSession::detach() {
    dropBackgroundMp3();
    m_objects.reset();
}

void RecordingSession::noteExitStatus(int status) {
    if (m_exitStatus == ExitStatus::kSuccess) m_exitStatus = status;
}

RecordingSession::StartResult RecordingSession::start(const StartRequest& request) {
    if (request.outputFile.empty()) return refuse(ExitStatus::kStartFailed, "Output file missing!");
    if (!request.deviceSelected) return refuse(ExitStatus::kNoDevice, "No device selected!");
    // A rate that is not a number in the processor's range cannot be recorded;
    // refuse it before any file is created.
    if (request.rate < 1 || request.rate > 96000)
        return encoderInitFailed("the sample rate \"" + request.rateText +
                                 "\" is not one from 1 to 96000 Hz");
    EncoderWAV& wav = m_objects->wav;
    wav.Take().setMp3File(inProgramFolder("temprecord.mp3"));
    const int32_t init =
        wav.Encoder_EncoderInit(request.rate, request.channels, request.outputFile);
    const std::string kept = wav.Take().keptUnfinished();
    if (!kept.empty()) reportKeptTake(kept);
    if (init != 0) return encoderInitFailed(encoderInitCause(init, request));
    m_objects->dsp.setSampleRate(request.rate);
    m_objects->dsp.setChannels(request.channels);
    if (!m_objects->recorder.StartRecord(request.rate, request.channels)) {
        noteExitStatus(ExitStatus::kStartFailed);
        return {StartResult::Outcome::CaptureFailed, "Could not start recording!", {}, {}};
    }
    // A refusal before this start did not end the run: the take is made.
    m_exitStatus = ExitStatus::kSuccess;
    startBackgroundMp3(request.rate, request.channels, request.outputFile);
    return {StartResult::Outcome::Recording, {}, {}, {}};
}

RecordingSession::StartResult RecordingSession::refuse(int status, const std::string& message,
                                                       const std::string& detail) {
    noteExitStatus(status);
    return {StartResult::Outcome::Refused, message, detail, {}};
}

// The message keeps its words; the box under them, the status bar and
// standard error say why.
RecordingSession::StartResult RecordingSession::encoderInitFailed(const std::string& cause) {
    tellTerminal("Could not init the encoder: " + cause);
    std::string detail = cause;
    if (!detail.empty())
        detail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(detail[0])));
    StartResult result =
        refuse(ExitStatus::kStartFailed, "Could not init the encoder!", detail + ".");
    result.cause = "Could not init the encoder: " + cause;
    return result;
}

// Why the encoder could not start: Encoder_EncoderInit's result 2 is the
// take's files (TakeFile::error), any other the format.
std::string RecordingSession::encoderInitCause(int32_t result, const StartRequest& request) const {
    if (result == 2) return m_objects->wav.Take().error().text;
    return "the format " + request.formatText + " cannot be made from " +
           std::to_string(request.rate) + " Hz " + (request.channels == 2 ? "stereo" : "mono");
}

// A take an earlier run left unfinished was moved aside rather than written over.
void RecordingSession::reportKeptTake(const std::string& path) {
    const std::string text = "kept the unfinished recording of an earlier run as " + path;
    m_eventLog.writeError(text);
    tellTerminal(text);
}

void RecordingSession::finish(const std::string& wavPath, int32_t elapsedMS) {
    EncoderWAV& wav = m_objects->wav;
    wav.Encoder_EncoderClose();
    // The MP3 of the last take was moved aside at the start, with its WAV.
    const std::string mp3Path = inProgramFolder("temprecord.mp3");
    const std::vector<std::string> files = wav.Take().files();
    if (!finishBackgroundMp3(wavPath, mp3Path)) {
        if (files.size() > 1) {
            m_objects->encoder.setMp3File(mp3Path);
            m_objects->encoder.EncodeFiles(files);
        } else {
            convertToMp3(wavPath, mp3Path);
        }
    }
    reportSaved(mp3Path, elapsedMS);
}

std::string RecordingSession::writeFailed() {
    noteExitStatus(ExitStatus::kWriteError);
    // Which it was, a full disk or a file size limit, is the system's to say.
    const std::string why = m_objects->wav.WriteErrorText();
    const std::string cause =
        "Write error (no disk space left?)" + (why.empty() ? std::string() : ": " + why);
    // Before the stop: its conversion may fail for want of room as well and
    // end the program.
    tellTerminal(cause);
    return cause;
}

void RecordingSession::convertToMp3(const std::string& wavPath, const std::string& mp3Path) {
    m_objects->encoder.setWavFile(wavPath);
    m_objects->encoder.setMp3File(mp3Path);
    m_objects->encoder.Encode();
}

// The recording is encoded into the MP3 while it is written: a file of 16-bit
// stereo PCM behind a header from its data, as the stop's conversion reads it;
// any other from the captured PCM (rate and channels) before the WAV codec.
void RecordingSession::startBackgroundMp3(int32_t rate, int16_t channels,
                                          const std::string& wavPath) {
    dropBackgroundMp3();
    EncoderWAV& wav = m_objects->wav;
    const WAVEFORMATEX format = wav.DestinationFormat();
    const std::string partFile = inProgramFolder("temprecord.mp3.part");
    const BE_CONFIG& config = m_objects->encoder.configRecord();
    if (!wav.WriteHeader() || format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 ||
        format.nChannels != 2) {
        m_cBackgroundMp3 = std::make_unique<BackgroundMp3Encoder>(
            config, rate, BackgroundMp3Encoder::CapturedPcm{channels}, wavPath, partFile,
            m_objects->encoder.LibraryLoader(), m_objects->encoder.LibraryPath());
        wav.setInputTap(
            [encoder = m_cBackgroundMp3.get()](const void* data, int32_t length, int32_t taken) {
                encoder->Append(data, length, taken);
            });
        return;
    }
    m_cBackgroundMp3 = std::make_unique<BackgroundMp3Encoder>(
        config, static_cast<int32_t>(format.nSamplesPerSec), wavPath, partFile,
        m_objects->encoder.LibraryLoader(), m_objects->encoder.LibraryPath());
    wav.setDataTap(
        [encoder = m_cBackgroundMp3.get()](const void* data, int32_t requested, int32_t written) {
            encoder->Append(data, requested, written);
        });
}

// The stop's conversion done ahead: true when the MP3 encoded while recording
// stands for the recording in wavPath (BackgroundMp3Encoder::Finish) and now
// lies at mp3Path.
bool RecordingSession::finishBackgroundMp3(const std::string& wavPath, const std::string& mp3Path) {
    EncoderWAV& wav = m_objects->wav;
    wav.setDataTap(nullptr);
    wav.setInputTap(nullptr);
    const std::unique_ptr<BackgroundMp3Encoder> encoder = std::move(m_cBackgroundMp3);
    if (!encoder || encoder->WavFile() != wavPath) return false;
    const std::vector<std::string>& files = wav.Take().files();
    return encoder->Finish(
        mp3Path, std::vector<std::string>(files.begin() + (files.empty() ? 0 : 1), files.end()));
}

// Abandons an encoding in progress and deletes its file.
void RecordingSession::dropBackgroundMp3() {
    if (m_objects) {
        m_objects->wav.setDataTap(nullptr);
        m_objects->wav.setInputTap(nullptr);
    }
    m_cBackgroundMp3.reset();
}

// The window closes at the stop: the user learns where the MP3 went.
void RecordingSession::reportSaved(const std::string& mp3Path, int32_t elapsedMS) {
    if (!m_objects->wav.Take().hasMp3()) return;
    const std::string length = StatusFormat::FormatTime(elapsedMS).toStdString();
    if (m_savedTerminal) {
        std::fprintf(m_savedTerminal, "%s: saved %s (%s)\n", ProgramName::base().c_str(),
                     mp3Path.c_str(), length.c_str());
        std::fflush(m_savedTerminal);
    }
    if (m_notifier) {
        const std::string::size_type slash = mp3Path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : mp3Path.substr(0, slash);
        const std::string name = mp3Path.substr(slash == std::string::npos ? 0 : slash + 1);
        m_notifier->notify("Recording saved", name + " (" + length + ") in " + folder, folder);
    }
}

std::string RecordingSession::inProgramFolder(const std::string& name) const {
    return m_programFolder + "/" + name;
}
