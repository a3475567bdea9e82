#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/BatchConversion.h"
#include "app/CommandLine.h"
#include "app/ExitStatus.h"
#include "app/Form1.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaMixer.h"
#include "platform/alsa/AlsaWaveInput.h"
#include "platform/posix/AppInfo.h"
#include "platform/posix/DlLibraryLoader.h"
#include "platform/posix/SignalWatcher.h"
#include "platform/posix/SyslogEventLog.h"
#include "platform/qt/AccessibleComboBox.h"
#include "platform/qt/DBusNotifier.h"
#include "platform/qt/QtFileDialog.h"
#include "platform/qt/QtFormatChooser.h"
#include "platform/qt/QtMessageBox.h"
#include "wavout/TakeFile.h"

namespace {

const char* const kDesktopFileName = "org.morvane.quillet";
const char* const kNoSharedMemoryPaint = "QT_XCB_NO_MITSHM";

// The local X server of DISPLAY (":N", ":N.S", "unix:N") is there when its
// socket is. A display over TCP (ssh's "localhost:10") cannot be told so.
bool liveXDisplay() {
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.startsWith(QLatin1String("unix:"))) display.remove(0, 4);
    if (!display.startsWith(QLatin1Char(':'))) return false;
    const QString number = display.mid(1).section(QLatin1Char('.'), 0, 0);
    return !number.isEmpty() && QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
}

// The Wayland compositor of WAYLAND_DISPLAY is there when its socket is (a
// name in XDG_RUNTIME_DIR, or an absolute path).
bool liveWaylandDisplay() {
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    if (name.startsWith(QLatin1Char('/'))) return QFileInfo::exists(name);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1Char('/') + name);
}

// Without a display (a server, cron, ssh) Qt could not start at all; the
// offscreen platform lets the program run, its boxes going to standard error.
// A display that is named but not there (a stale DISPLAY over ssh or in
// cron) counts as none: Qt tries the platforms of the list in turn, X11
// first where there is one. A platform the user chose is kept. Returns the
// display that is there, if any: a window must open on it. A list it sets is
// named in qtStartOnly.
QString choosePlatform(std::vector<const char*>& qtStartOnly) {
    const QString live = liveXDisplay()         ? qEnvironmentVariable("DISPLAY")
                         : liveWaylandDisplay() ? qEnvironmentVariable("WAYLAND_DISPLAY")
                                                : QString();
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return {};
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) platforms += "xcb;";
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) platforms += "wayland;";
    platforms += "offscreen";
    qputenv("QT_QPA_PLATFORM", platforms);
    qtStartOnly.push_back("QT_QPA_PLATFORM");
    return live;
}

// What Qt says while it looks for a platform it may not find (the display
// plugins tried in turn), or of a per-user folder that an unattended run
// (cron, ssh, a service) has no use for, tells the user nothing: the
// program's own line says what came of it. Everything else is printed as Qt
// prints it.
QtMessageHandler qtDefaultHandler = nullptr;
void quietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const bool platformProbe =
        context.category && QByteArray(context.category).startsWith("qt.qpa.");
    const bool runtimeFolder = text.startsWith(QLatin1String("QStandardPaths: "));
    if (type != QtFatalMsg && type != QtCriticalMsg && (platformProbe || runtimeFolder)) return;
    qtDefaultHandler(type, context, text);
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

// `quillet wav2mp3`. The conversion holds the event loop: a signal cancels
// it, as the conversion polls for one; SIGUSR1 is taken and does nothing.
int convertWithoutWindow(MessageBox& messageBox, const std::string& filesFolder) {
    const SignalWatcher watcher({SIGINT, SIGTERM, SIGHUP, SIGUSR1}, [](int) {});
    DlLibraryLoader libraryLoader;
    BatchConversion conversion(
        messageBox, libraryLoader, filesFolder,
        [] {
            return SignalWatcher::received(SIGINT) || SignalWatcher::received(SIGTERM) ||
                   SignalWatcher::received(SIGHUP);
        },
        ::isatty(STDERR_FILENO) ? stderr : nullptr);
    return conversion.run();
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
    const bool batch = arguments.size() == 1 && arguments[0] == "wav2mp3";
    // What the program sets for Qt's start alone is taken back once Qt has
    // read it: whatever the window starts (the file manager) gets the
    // environment the user gave.
    std::vector<const char*> qtStartOnly;
    const QString liveDisplay = choosePlatform(qtStartOnly);
    qtDefaultHandler = qInstallMessageHandler(quietQtMessages);
    AlsaDeviceList devices;
    // The window lists the devices: they are probed while Qt starts.
    if (!batch) devices.fillInBackground();
    // Docks and task switchers match the window to the desktop entry by this
    // name: Wayland's app id, and X11's instance name from Qt's -name option.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    std::vector<char*> qtArguments(argv, argv + argc);
    std::string nameOption = "-name", desktopFileName = kDesktopFileName;
    qtArguments.insert(qtArguments.begin() + 1, {nameOption.data(), desktopFileName.data()});
    int qtArgumentCount = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    // Qt paints an X11 window through shared memory and then, before it paints
    // the same place again, waits for the X server to answer: the live views
    // repaint a dozen times a second, and that round trip cost more than
    // sending their pixels.
    if (!qEnvironmentVariableIsSet(kNoSharedMemoryPaint)) {
        qputenv(kNoSharedMemoryPaint, "1");
        qtStartOnly.push_back(kNoSharedMemoryPaint);
    }
    QApplication app(qtArgumentCount, qtArguments.data());
    for (const char* name : qtStartOnly) qunsetenv(name);
    QApplication::setQuitOnLastWindowClosed(false);
    // A display that is there but takes no window of ours (its Qt platform
    // plugin is missing) must not get a take that no one can see or stop.
    if (!batch && !liveDisplay.isEmpty() &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr,
                     "%s: cannot open a window on the display %s (is Qt's platform plugin for it "
                     "installed?); not recording without one\n",
                     AppInfo::baseName().c_str(), liveDisplay.toLocal8Bit().constData());
        return ExitStatus::kStartFailed;
    }

    QtMessageBox messageBox;
    const std::string filesFolder = AppInfo::filesFolder();
    if (batch) return convertWithoutWindow(messageBox, filesFolder);

    // Before the first combo box: Qt keeps the description it first makes of one.
    AccessibleComboBox::install();
    SyslogEventLog eventLog;
    AlsaWaveInput waveInput(eventLog, devices);
    AlsaMixer mixer(devices);
    QtFormatChooser formatChooser;
    QtFileDialog fileDialog;
    DlLibraryLoader libraryLoader;
    tellTakeLeftBehind(filesFolder, eventLog);
    Form1 form({waveInput, mixer, messageBox, eventLog, formatChooser, fileDialog, libraryLoader,
                filesFolder});
    DBusNotifier notifier;
    form.setSavedReport(::isatty(STDERR_FILENO) ? stderr : nullptr, &notifier);
    // The notification's action reaches the program only while it runs; a
    // run that a signal ended is not kept for it.
    bool signalled = false;
    form.setOnUnloaded([&notifier, &signalled] {
        if (signalled)
            QCoreApplication::quit();
        else
            notifier.whenSettled([] { QCoreApplication::quit(); });
    });
    form.setDevicesAfterFirstPaint(true);
    // Signals close the window as the user would, so a recording is finished.
    // A box or dialog still open is dismissed first, or it would hold the
    // program until someone answers it. SIGUSR1 pauses and resumes a recording.
    SignalWatcher watcher(
        {SIGINT, SIGTERM, SIGHUP, SIGUSR1}, [&form, &signalled](int signalNumber) {
            if (signalNumber == SIGUSR1) {
                form.pauseOrResume();
                return;
            }
            signalled = true;
            if (form.isUnloaded()) {
                QCoreApplication::quit();  // only a notification's answer was awaited
                return;
            }
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            form.close();
        });
    form.Form_Load(arguments);
    if (!form.isUnloaded())
        QApplication::exec();
    else
        QCoreApplication::processEvents();
    return form.exitStatus();
}
