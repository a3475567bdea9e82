#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "capture/NotifyDispatcher.h"

class EventLog;
class MessageBox;

// Intercepts the messages of notification windows: installs a
// NotifyDispatcher per window, keeps the registry of intercepted windows
// (key "h" + decimal handle) and edits the dispatchers' message tables.
// Failures are reported (event-log entry and warning box, both naming the
// routine as "WaveInRecorder.<routine>") and answered with the failure value;
// nothing is thrown. UI thread only.
class WindowSubclasser {
  public:
    using Handler = NotifyDispatcher::Handler;
    using MessageTable = NotifyDispatcher::MessageTable;

    WindowSubclasser(MessageBox& messageBox, EventLog& eventLog);
    // Ends every interception still in place.
    ~WindowSubclasser();
    WindowSubclasser(const WindowSubclasser&) = delete;
    WindowSubclasser& operator=(const WindowSubclasser&) = delete;

    bool sc_Subclass(WindowHandle hWnd, int32_t lParamUser, Handler handler);
    // From its return on, the handler is not called again for hWnd.
    void sc_UnSubclass(WindowHandle hWnd);
    // uMsg or ALL_MESSAGES into table.
    void zAddMsg(int32_t uMsg, MessageTable& table);
    // uMsg frees its slot; ALL_MESSAGES empties the table.
    void zDelMsg(int32_t uMsg, MessageTable& table);
    // The window's dispatcher, or nullptr (reported).
    NotifyDispatcher* zMap_hWnd(WindowHandle hWnd);

  private:
    void report(const std::string& routine, const std::string& message);
    static std::string key(WindowHandle hWnd);

    MessageBox& m_messageBox;
    EventLog& m_eventLog;
    std::optional<std::map<std::string, NotifyDispatcher*>> m_registry;
};
