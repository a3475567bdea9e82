/*
 * Decides from the arguments whether the program goes on to run a mode or ends at once with a
 * printed answer. answer() returns nullopt in the first case and an exit status in the second,
 * taking its text from version() and usage(), which only build strings.
 */
#include "app/CommandLine.h"

#include "app/ExitStatus.h"
#include "platform/ProgramName.h"

#ifndef QUILLET_VERSION
// Has to be a string literal, since version() joins it to its neighbours by literal concatenation.
#define QUILLET_VERSION "unknown"
#endif

std::optional<int> CommandLine::answer(const std::vector<std::string>& arguments, std::FILE* out,
                                       std::FILE* err) {
    if (arguments.empty()) return std::nullopt;
    // Modes and options count only alone and in exact spelling: both "--help --version" and
    // "--Help" end in the refusal below with status 2.
    if (arguments.size() == 1) {
        const std::string& argument = arguments[0];
        if (argument == "wav2mp3" || argument == "--all-controls") return std::nullopt;
        if (argument == "--help") {
            std::fputs(usage().c_str(), out);
            return ExitStatus::kSuccess;
        }
        if (argument == "--version") {
            std::fputs(version().c_str(), out);
            return ExitStatus::kSuccess;
        }
    }
    std::string words;
    // Each argument brings its own leading space, so the format below has none after the colon: a
    // and b print as "not understood: a b".
    for (const std::string& argument : arguments) words += " " + argument;
    std::fprintf(err, "%s: not understood:%s\n\n%s", ProgramName::base().c_str(), words.c_str(),
                 usage().c_str());
    return ExitStatus::kUsage;
}

std::string CommandLine::version() { return ProgramName::base() + " " QUILLET_VERSION "\n"; }

std::string CommandLine::usage() {
    const std::string name = ProgramName::base();
    // The option list repeats what answer() accepts and the status table repeats the values in
    // ExitStatus, so a change to either has to be made here too. The folder name quillet in the
    // paths is fixed text and does not follow name.
    return "Usage: " + name +
           " [--all-controls | wav2mp3 | --help | --version]\n"
           "Records sound from a capture device and converts the recording to MP3.\n"
           "\n"
           "  (no argument)   open the window, count down five seconds and record into\n"
           "                  rec.wav; the stop converts it into temprecord.mp3 and closes\n"
           "  --all-controls  the Output panel and the Effects frame shown as well; the\n"
           "                  countdown starts when Record is pressed\n"
           "  wav2mp3         convert tempr.wav into tempr.mp3 without a window\n"
           "  --help          print this help and exit\n"
           "  --version       print the version and exit\n"
           "\n"
           "Files (rec.wav, temprecord.mp3, tempr.wav, tempr.mp3) are kept in the\n"
           "program's folder when its user may write there, otherwise in\n"
           "$XDG_DATA_HOME/quillet (~/.local/share/quillet when XDG_DATA_HOME is unset).\n"
           "A new take never writes over the last one: before it starts, rec.wav and\n"
           "temprecord.mp3 are moved to rec-YYYYMMDD-HHMMSS.wav and\n"
           "temprecord-YYYYMMDD-HHMMSS.mp3 (the time the take was last written). A take\n"
           "past 4 GiB goes on in rec.wav.002.wav, rec.wav.003.wav, ...\n"
           "\n"
           "Ctrl+P (and the Pause button of --all-controls) pauses the recording and\n"
           "resumes it in the same files; so does the signal SIGUSR1. SIGINT, SIGTERM\n"
           "and SIGHUP stop and convert it as closing the window does.\n"
           "\n"
           "Exit status:\n"
           "  0    the recording (or the batch conversion) was made whole\n"
           "  1    an unhandled error ended the program\n"
           "  2    the command line was not understood; nothing was recorded\n"
           "  3    the recording ended through a write error; the file is kept up to it\n"
           "  4    a recording could not be started, or no window could be opened\n"
           "  5    no capture device could be used\n"
           "  6    the device went away mid-recording; the audio up to then is kept\n"
           "  130  a batch conversion was cancelled by a signal\n";
}
