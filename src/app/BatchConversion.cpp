/*
 * Runs one WAV-to-MP3 conversion and turns its outcome into an exit status. run() wraps convert(),
 * which takes the lock, connects the progress object to the encoder and starts encoding. A
 * RaisedError from any of these steps travels back to run(), is reported there and becomes
 * kUnhandledError.
 */
#include "app/BatchConversion.h"

#include <utility>

#include "app/BatchProgress.h"
#include "app/ErrorReport.h"
#include "app/ExitStatus.h"
#include "mp3/cLameEncoder.h"
#include "platform/FileLock.h"
#include "platform/RaisedError.h"

BatchConversion::BatchConversion(MessageBox& messageBox, SharedLibraryLoader& libraryLoader,
                                 std::string programFolder, std::function<bool()> interrupted,
                                 std::FILE* progressTerminal)
    : m_messageBox(messageBox),
      m_libraryLoader(libraryLoader),
      m_programFolder(std::move(programFolder)),
      m_interrupted(std::move(interrupted)),
      m_progressTerminal(progressTerminal) {}

int BatchConversion::run() {
    try {
        return convert();
    } catch (const RaisedError& error) {
        ErrorReport::show(error, m_messageBox);
        return ExitStatus::kUnhandledError;
    }
}

int BatchConversion::convert() {
    cLameEncoder encoder(m_libraryLoader);
    encoder.setEncodingPreset(0);
    // One conversion of a folder at a time, as one recorder writes rec.wav: a
    // second run would write the same tempr.mp3 and clear the first one's
    // temporary.
    const FileLock lock(inProgramFolder("tempr.wav"));
    if (!lock.held())
        throw RaisedError(29872, RaisedError::source("lameConvert"),
                          "Unable to open file for writing: another conversion holds " +
                              inProgramFolder("tempr.wav"));
    // Declared after the encoder and the lock, so it is destroyed before them: when Encode throws,
    // an open progress line is ended before run() prints the report.
    BatchProgress progress(m_interrupted, m_progressTerminal, "tempr.wav");
    encoder.Progress = [&progress](int64_t done, int64_t total, bool& cancel) {
        progress.Progress(done, total, cancel);
    };
    // No one sees which file was meant: the report names it and the cause.
    try {
        encoder.setWavFile(inProgramFolder("tempr.wav"));
        encoder.setMp3File(inProgramFolder("tempr.mp3"));
        encoder.Encode();
    } catch (const RaisedError& error) {
        const std::string& detail = encoder.FailureDetail();
        // Without a detail the original error goes on unchanged; otherwise number and source stay
        // and only the description grows.
        if (detail.empty()) throw;
        throw RaisedError(error.number(), error.source(), error.description() + ": " + detail);
    }
    // A cancelled Encode that returns normally looks like a finished one, so the progress object's
    // flag tells 130 from 0.
    return progress.cancelled() ? ExitStatus::kInterrupted : ExitStatus::kSuccess;
}

std::string BatchConversion::inProgramFolder(const std::string& name) const {
    return m_programFolder + "/" + name;
}
