/*
 * Puts a dispatcher on a window and registers it until the interception ends. sc_Subclass checks,
 * creates, registers and installs; sc_UnSubclass finds the dispatcher through zMap_hWnd and takes
 * it out again. The registry holds plain pointers, so removing an entry ends nothing by itself:
 * each path that drops a dispatcher also calls shutDown on it.
 */
#include "capture/WindowSubclasser.h"

#include <cerrno>
#include <new>

#include "platform/EventLog.h"
#include "platform/MessageBox.h"
#include "platform/NotifyWindows.h"

namespace {

constexpr int32_t ALL_MESSAGES = NotifyDispatcher::ALL_MESSAGES;
constexpr int32_t MSG_ENTRIES = NotifyDispatcher::MSG_ENTRIES;

}  // namespace

WindowSubclasser::WindowSubclasser(MessageBox& messageBox, EventLog& eventLog)
    : m_messageBox(messageBox), m_eventLog(eventLog) {}

WindowSubclasser::~WindowSubclasser() {
    if (!m_registry) return;
    for (auto& [name, dispatcher] : *m_registry) dispatcher->shutDown();
}

std::string WindowSubclasser::key(WindowHandle hWnd) {
    std::string key(1, 'h');
    return key.append(std::to_string(hWnd));
}

// Pass message without a final period: the log entry takes it unchanged, while the box adds one.
void WindowSubclasser::report(const std::string& routine, const std::string& message) {
    const std::string where = "WaveInRecorder." + routine;
    m_eventLog.writeError(where + ": " + message);
    m_messageBox.show(MessageBox::Icon::Warning, "Error in " + where, message + ".");
}

bool WindowSubclasser::sc_Subclass(WindowHandle hWnd, int32_t lParamUser, Handler handler) {
    if (!NotifyWindows::exists(hWnd)) {
        report("sc_Subclass", "Invalid window handle");
        return false;
    }
    // A window of another thread would have its messages dispatched there.
    if (!NotifyWindows::belongsToCallingThread(hWnd)) {
        report("sc_Subclass", "Window handle belongs to another process");
        return false;
    }
    if (!handler) {
        report("sc_Subclass", "Callback method not found");
        return false;
    }
    // Created by the first request that passes the checks above and kept from then on, even when
    // empty, so zMap_hWnd can tell "never started" from an unknown handle.
    if (!m_registry) m_registry.emplace();
    // Cleared so that an error number reported below is not left over from earlier calls.
    errno = 0;
    auto* dispatcher = new (std::nothrow) NotifyDispatcher(hWnd, std::move(handler), lParamUser);
    if (!dispatcher) {
        report("sc_Subclass", "VirtualAlloc failed, error: " + std::to_string(errno));
        return false;
    }
    // Registering before installing refuses a second request for a window before its dispatcher is
    // installed. emplace leaves the existing entry alone, so only the new dispatcher is shut down.
    if (!m_registry->emplace(key(hWnd), dispatcher).second) {
        report("sc_Subclass", "Window handle is already subclassed");
        dispatcher->shutDown();
        return false;
    }
    if (!dispatcher->install()) {
        report("sc_Subclass", "SetWindowLong failed, error #" + std::to_string(errno));
        m_registry->erase(key(hWnd));
        dispatcher->shutDown();
        return false;
    }
    return true;
}

void WindowSubclasser::zAddMsg(int32_t uMsg, MessageTable& table) {
    if (uMsg == ALL_MESSAGES) {
        table.count = ALL_MESSAGES;
        return;
    }
    // A table that takes every message already holds this one.
    if (table.count == ALL_MESSAGES) return;
    if (table.count >= MSG_ENTRIES) {
        report("zAddMsg",
               "Message table overflow. Either increase the value of Const MSG_ENTRIES or use "
               "ALL_MESSAGES instead of specific message values");
        return;
    }
    // Slots count from 1, and a 0 marks one freed by zDelMsg, which is reused before the table
    // grows. With count 2 and both slots holding other messages, uMsg goes to entries[3] and count
    // becomes 3.
    for (int32_t slot = 1; slot <= table.count; ++slot) {
        int32_t& entry = table.entries[static_cast<size_t>(slot)];
        if (entry == 0) {
            entry = uMsg;
            return;
        }
        if (entry == uMsg) return;
    }
    ++table.count;
    table.entries[static_cast<size_t>(table.count)] = uMsg;
}

void WindowSubclasser::zDelMsg(int32_t uMsg, MessageTable& table) {
    if (uMsg == ALL_MESSAGES) {
        table = {};
        return;
    }
    for (int32_t slot = 1; slot <= table.count; ++slot) {
        int32_t& entry = table.entries[static_cast<size_t>(slot)];
        if (entry == uMsg) {
            // count stays unchanged because later slots may still be in use.
            entry = 0;
            return;
        }
    }
}

NotifyDispatcher* WindowSubclasser::zMap_hWnd(WindowHandle hWnd) {
    if (!m_registry) {
        report("zMap_hWnd", "Subclassing hasn't been started");
        return nullptr;
    }
    const auto found = m_registry->find(key(hWnd));
    if (found == m_registry->end()) {
        report("zMap_hWnd", "Window handle isn't subclassed");
        return nullptr;
    }
    return found->second;
}

void WindowSubclasser::sc_UnSubclass(WindowHandle hWnd) {
    if (!m_registry) {
        report("sc_UnSubclass", "Window handle isn't subclassed");
        return;
    }
    NotifyDispatcher* dispatcher = zMap_hWnd(hWnd);
    // Erased before shutDown, so the registry never points to a dispatcher that has been shut
    // down.
    m_registry->erase(key(hWnd));
    if (dispatcher) {
        zDelMsg(ALL_MESSAGES, dispatcher->beforeTable());
        zDelMsg(ALL_MESSAGES, dispatcher->afterTable());
        dispatcher->shutDown();
    }
}
