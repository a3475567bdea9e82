#include "capture/NotifyDispatcher.h"

#include "platform/qt/NotifyWindow.h"

bool NotifyDispatcher::MessageTable::holds(int32_t message) const {
    if (count == ALL_MESSAGES) return true;
    for (int32_t slot = 1; slot <= count; ++slot) {
        if (entries[static_cast<size_t>(slot)] == message && message != 0) return true;
    }
    return false;
}

NotifyDispatcher::NotifyDispatcher(NotifyWindow::Handle window, Handler handler, int32_t userValue)
    : m_window(window), m_handler(std::move(handler)), m_userValue(userValue) {}

bool NotifyDispatcher::install() {
    NotifyWindow* window = NotifyWindow::find(m_window);
    if (!window) return false;
    m_previous = window->setProcedure(this);
    return m_previous != nullptr;
}

void NotifyDispatcher::shutDown() {
    m_shutDown = true;
    m_before = {};
    m_after = {};
    if (m_inUse == 0) release();
}

void NotifyDispatcher::release() {
    NotifyWindow* window = m_previous ? NotifyWindow::find(m_window) : nullptr;
    if (window) window->setProcedure(m_previous);
    delete this;
}

intptr_t NotifyDispatcher::windowProc(NotifyWindow::Handle window, uint32_t message,
                                      uintptr_t wParam, intptr_t lParam) {
    const auto uMsg = static_cast<int32_t>(message);
    bool handled = false;
    intptr_t result = 0;
    ++m_inUse;
    if (!m_shutDown && m_before.holds(uMsg)) {
        m_handler(true, handled, result, window, uMsg, wParam, lParam, m_userValue);
    }
    if (!handled) result = m_previous->windowProc(window, message, wParam, lParam);
    if (!m_shutDown && m_after.holds(uMsg)) {
        m_handler(false, handled, result, window, uMsg, wParam, lParam, m_userValue);
    }
    if (--m_inUse == 0 && m_shutDown) release();
    return result;
}
