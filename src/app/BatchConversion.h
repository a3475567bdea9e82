#pragma once

#include <cstdio>
#include <functional>
#include <string>

class MessageBox;
class SharedLibraryLoader;

// `quillet wav2mp3`: converts tempr.wav into tempr.mp3 in the program's
// folder without a window. One conversion of a folder runs at a time; a
// second is refused as if tempr.mp3 were taken. An error of the conversion
// ends it through the unhandled-error report (ErrorReport), which names the
// file and the cause.
class BatchConversion {
  public:
    // interrupted: polled through the conversion; once true it is cancelled
    // and the partial MP3 removed. progressTerminal: where the progress line
    // goes (nullptr: none).
    BatchConversion(MessageBox& messageBox, SharedLibraryLoader& libraryLoader,
                    std::string programFolder, std::function<bool()> interrupted,
                    std::FILE* progressTerminal);

    // The exit status of the run (app/ExitStatus.h).
    int run();

  private:
    int convert();
    std::string inProgramFolder(const std::string& name) const;

    MessageBox& m_messageBox;
    SharedLibraryLoader& m_libraryLoader;
    std::string m_programFolder;
    std::function<bool()> m_interrupted;
    std::FILE* m_progressTerminal;
};
