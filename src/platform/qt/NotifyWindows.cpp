/*
 * Maps the handle-based window functions onto NotifyWindow. A handle that names no live window
 * gives false or nullptr.
 */
#include "platform/NotifyWindows.h"

#include <QString>
#include <QThread>

#include "platform/qt/NotifyWindow.h"

WindowHandle NotifyWindows::create(const std::string& title) {
    return NotifyWindow::create(QString::fromStdString(title));
}

bool NotifyWindows::destroy(WindowHandle window) { return NotifyWindow::destroy(window); }

bool NotifyWindows::exists(WindowHandle window) { return NotifyWindow::find(window) != nullptr; }

bool NotifyWindows::belongsToCallingThread(WindowHandle window) {
    const NotifyWindow* found = NotifyWindow::find(window);
    return found && found->thread() == QThread::currentThread();
}

WindowProcedure* NotifyWindows::setProcedure(WindowHandle window, WindowProcedure* procedure) {
    NotifyWindow* found = NotifyWindow::find(window);
    // nullptr here means an unknown handle; passing nullptr as procedure to a live window brings
    // back its own handling.
    return found ? found->setProcedure(procedure) : nullptr;
}
