#include "platform/qt/NotifyWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <map>
#include <mutex>

// Qt's event queue orders a post before its delivery with a lock that
// ThreadSanitizer cannot see (Qt is not built for it); a ThreadSanitizer build
// is told of that order here, so what a thread wrote before posting counts as
// written before the window reads it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QUILLET_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define QUILLET_TSAN_RELEASE(address) __tsan_release(address)
#else
#define QUILLET_TSAN_ACQUIRE(address) static_cast<void>(address)
#define QUILLET_TSAN_RELEASE(address) static_cast<void>(address)
#endif

namespace {

class WindowMessageEvent : public QEvent {
  public:
    WindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
        : QEvent(type()), message(message), wParam(wParam), lParam(lParam) {}

    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    const uint32_t message;
    const uintptr_t wParam;
    const intptr_t lParam;
};

// Live windows by handle. post() looks a window up and posts while holding
// the lock, so a window cannot be destroyed between the two. Both outlive the
// program's static objects: a window may still be live when the program ends
// through exit() (the error report), and a capture thread may post then.
std::mutex& liveMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<NotifyWindow::Handle, NotifyWindow*>& liveWindows() {
    static auto* windows = new std::map<NotifyWindow::Handle, NotifyWindow*>;
    return *windows;
}

std::atomic<NotifyWindow::Handle> nextHandle{1};

}  // namespace

NotifyWindow::NotifyWindow(const QString& title) : m_handle(nextHandle++) {
    setObjectName(title);
    std::lock_guard lock(liveMutex());
    liveWindows()[m_handle] = this;
}

NotifyWindow::~NotifyWindow() {
    std::lock_guard lock(liveMutex());
    liveWindows().erase(m_handle);
}

NotifyWindow::Handle NotifyWindow::create(const QString& title) {
    return (new NotifyWindow(title))->handle();
}

NotifyWindow* NotifyWindow::find(Handle handle) {
    std::lock_guard lock(liveMutex());
    const auto found = liveWindows().find(handle);
    return found == liveWindows().end() ? nullptr : found->second;
}

bool NotifyWindow::destroy(Handle handle) {
    NotifyWindow* window = find(handle);
    if (!window) return false;
    if (window->m_dispatching > 0) {
        window->m_destroyPending = true;
    } else {
        delete window;
    }
    return true;
}

bool NotifyWindow::post(Handle handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(liveMutex());
    const auto found = liveWindows().find(handle);
    if (found == liveWindows().end()) return false;
    auto* event = new WindowMessageEvent(message, wParam, lParam);
    QUILLET_TSAN_RELEASE(event);
    QCoreApplication::postEvent(found->second, event);
    return true;
}

NotifyWindow::Procedure* NotifyWindow::setProcedure(Procedure* procedure) {
    Procedure* previous = m_procedure;
    m_procedure = procedure ? procedure : &m_own;
    return previous;
}

bool NotifyWindow::event(QEvent* event) {
    QUILLET_TSAN_ACQUIRE(event);
    if (event->type() != WindowMessageEvent::type()) return QObject::event(event);
    const auto* message = static_cast<WindowMessageEvent*>(event);
    ++m_dispatching;
    m_procedure->windowProc(m_handle, message->message, message->wParam, message->lParam);
    if (--m_dispatching == 0 && m_destroyPending) {
        // Destroyed from inside its own handling: nothing below touches the window.
        delete this;
    }
    return true;
}

intptr_t NotifyWindow::OwnProcedure::windowProc(Handle, uint32_t, uintptr_t, intptr_t) {
    ++m_window.m_processed;
    return 0;
}
