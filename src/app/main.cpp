#include <QApplication>
#include <csignal>
#include <string>
#include <vector>

#include "app/Form1.h"
#include "platform/AppInfo.h"
#include "platform/AlsaMixer.h"
#include "platform/AlsaWaveInput.h"
#include "platform/QtFileDialog.h"
#include "platform/QtFormatChooser.h"
#include "platform/QtMessageBox.h"
#include "platform/SignalWatcher.h"
#include "platform/SyslogEventLog.h"

int main(int argc, char** argv) {
    // A full disk or a file size limit must show as a short write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SyslogEventLog eventLog;
    AlsaWaveInput waveInput(eventLog);
    AlsaMixer mixer;
    QtMessageBox messageBox;
    QtFormatChooser formatChooser;
    QtFileDialog fileDialog;
    Form1 form({waveInput, mixer, messageBox, eventLog, formatChooser, fileDialog, AppInfo::executableFolder()});
    form.setOnUnloaded([] { QCoreApplication::quit(); });
    // Signals close the window as the user would, so a recording is finished.
    // A box or dialog still open is dismissed first, or it would hold the
    // program until someone answers it.
    SignalWatcher watcher({SIGINT, SIGTERM, SIGHUP}, [&form](int) {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        form.close();
    });

    form.Form_Load(std::vector<std::string>(argv + 1, argv + argc));
    if (!form.isUnloaded()) QApplication::exec();
    else QCoreApplication::processEvents();
    return form.exitStatus();
}
