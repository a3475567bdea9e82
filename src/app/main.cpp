#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Form1.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaMixer.h"
#include "platform/alsa/AlsaWaveInput.h"
#include "platform/posix/AppInfo.h"
#include "platform/posix/SignalWatcher.h"
#include "platform/posix/SyslogEventLog.h"
#include "platform/qt/QtFileDialog.h"
#include "platform/qt/QtFormatChooser.h"
#include "platform/qt/QtMessageBox.h"
#include "wavout/TakeFile.h"

namespace {

// Without a display (a server, cron, ssh) Qt could not start at all; the
// offscreen platform lets the program run, its boxes going to standard error.
// A display that is named but cannot be opened (a stale DISPLAY over ssh or
// in cron) counts as none: Qt tries the platforms of the list in turn. A
// platform the user chose is kept.
void choosePlatform() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    // X11 first where there is one, as Qt itself would choose.
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms = "xcb;";
    else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        platforms = "wayland;";
    platforms += "offscreen";
    qputenv("QT_QPA_PLATFORM", platforms);
}

// A take a crash left beside the program is not written over when this run
// records elsewhere (the folder became read-only), but it must not be
// forgotten either.
void tellTakeLeftBehind(const std::string& filesFolder, EventLog& eventLog) {
    const std::string take = AppInfo::inProgramFolder("rec.wav");
    if (filesFolder == AppInfo::executableFolder() || !TakeFile::unfinished(take)) return;
    const std::string text = "an unfinished recording of an earlier run is left in " + take;
    eventLog.writeError(text);
    std::fprintf(stderr, "%s: %s\n", AppInfo::baseName().c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // A full disk or a file size limit must show as a short write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The mode comes from the command line as given, before Qt takes its own
    // options (-platform, -style...) out of argv; anything else is answered or
    // refused before a window could start recording.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto status = CommandLine::answer(arguments)) return *status;
    choosePlatform();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SyslogEventLog eventLog;
    AlsaDeviceList devices;
    AlsaWaveInput waveInput(eventLog, devices);
    AlsaMixer mixer(devices);
    QtMessageBox messageBox;
    QtFormatChooser formatChooser;
    QtFileDialog fileDialog;
    const std::string filesFolder = AppInfo::filesFolder();
    if (arguments.empty() || arguments[0] != "wav2mp3") tellTakeLeftBehind(filesFolder, eventLog);
    Form1 form({waveInput, mixer, messageBox, eventLog, formatChooser, fileDialog, filesFolder});
    form.setOnUnloaded([] { QCoreApplication::quit(); });
    // Signals close the window as the user would, so a recording is finished.
    // A box or dialog still open is dismissed first, or it would hold the
    // program until someone answers it. A batch conversion, which holds the
    // event loop, is cancelled instead.
    SignalWatcher watcher({SIGINT, SIGTERM, SIGHUP}, [&form](int) {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        form.close();
    });
    form.setBatchSupervision(&SignalWatcher::received, ::isatty(STDERR_FILENO) ? stderr : nullptr);

    form.Form_Load(arguments);
    if (!form.isUnloaded())
        QApplication::exec();
    else
        QCoreApplication::processEvents();
    return form.exitStatus();
}
