/*
 * Routes the messages of one window through a handler around the procedure it displaced, and
 * delays its own deletion while dispatches are still running. install comes first and records the
 * displaced procedure, to which windowProc then passes each message the handler leaves unhandled.
 * shutDown empties both tables and frees the object at once when idle, otherwise the outermost
 * windowProc does so on its way out.
 */
#include "capture/NotifyDispatcher.h"

#include "platform/NotifyWindows.h"

bool NotifyDispatcher::MessageTable::holds(int32_t message) const {
    if (count == ALL_MESSAGES) return true;
    for (int32_t slot = 1; slot <= count; ++slot) {
        if (entries[static_cast<size_t>(slot)] == message && message != 0) return true;
    }
    return false;
}

NotifyDispatcher::NotifyDispatcher(WindowHandle window, Handler handler, int32_t userValue)
    : m_window(window), m_handler(std::move(handler)), m_userValue(userValue) {}

bool NotifyDispatcher::install() {
    m_previous = NotifyWindows::setProcedure(m_window, this);
    return m_previous != nullptr;
}

void NotifyDispatcher::shutDown() {
    m_shutDown = true;
    m_before = {};
    m_after = {};
    if (m_inUse == 0) release();
}

void NotifyDispatcher::release() {
    // A window destroyed meanwhile takes nothing back.
    if (m_previous) NotifyWindows::setProcedure(m_window, m_previous);
    delete this;
}

intptr_t NotifyDispatcher::windowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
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
    // Dispatches can nest, so only the one that brings the count to 0 releases. The object may be
    // gone after this, which is why the result is a local.
    if (--m_inUse == 0 && m_shutDown) release();
    return result;
}
