#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/WindowProcedure.h"

// Stands in front of one notification window's procedure. For each message:
// the handler in the before phase if the before table holds it, then the
// window's previous procedure unless the handler marked it handled, then the
// handler in the after phase if the after table holds it.
//
// Lifetime: created and installed by the subclasser, it releases itself
// (puts the previous procedure back and deletes itself) once shutDown() has
// been called and no dispatch through it is running, so a handler may end
// the interception of the very window it is handling.
class NotifyDispatcher final : public WindowProcedure {
  public:
    static constexpr int32_t MSG_ENTRIES = 32;
    static constexpr int32_t ALL_MESSAGES = -1;

    // count 0: no message; ALL_MESSAGES: every message; otherwise entries 1 to
    // count hold message numbers, an entry holding 0 is free. Entry 0 is unused.
    struct MessageTable {
        int32_t count = 0;
        std::array<int32_t, MSG_ENTRIES + 1> entries{};

        bool holds(int32_t message) const;
    };

    using Handler =
        std::function<void(bool bBefore, bool& bHandled, intptr_t& lReturn, WindowHandle hWnd,
                           int32_t uMsg, uintptr_t wParam, intptr_t lParam, int32_t& lParamUser)>;

    NotifyDispatcher(WindowHandle window, Handler handler, int32_t userValue);
    NotifyDispatcher(const NotifyDispatcher&) = delete;
    NotifyDispatcher& operator=(const NotifyDispatcher&) = delete;

    // Takes the window's procedure; false when the window has none to give.
    bool install();
    // No handler call from now on; releases at once when idle. Also the way
    // to discard a dispatcher that was never installed.
    void shutDown();

    MessageTable& beforeTable() { return m_before; }
    MessageTable& afterTable() { return m_after; }

    intptr_t windowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) override;

  private:
    ~NotifyDispatcher() = default;
    void release();

    WindowHandle m_window;
    WindowProcedure* m_previous = nullptr;
    Handler m_handler;
    int32_t m_userValue;
    MessageTable m_before;
    MessageTable m_after;
    int m_inUse = 0;  // dispatches through this dispatcher still running
    bool m_shutDown = false;
};
