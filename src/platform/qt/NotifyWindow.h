#pragma once

#include <QObject>
#include <cstdint>

#include "platform/WindowProcedure.h"

// A hidden window that receives posted notifications (message number, wParam,
// lParam) on the thread it belongs to. Each window has a stable numeric
// handle, never reused in the process, so stale handles are recognised.
//
// Its messages go through a replaceable procedure: by default the window's
// own ("static") handling, which only counts the messages it processed. A
// dispatcher can take its place with setProcedure and call the procedure it
// replaced.
class NotifyWindow : public QObject {
    Q_OBJECT

  public:
    using Handle = WindowHandle;
    using Procedure = WindowProcedure;

    // A new window belonging to the calling thread, objectName = title.
    static Handle create(const QString& title);
    // The window, or nullptr when handle names no live window.
    static NotifyWindow* find(Handle handle);
    // Destroys the window. Called while one of the window's own messages is
    // being handled, the destruction waits until that handling has returned.
    // Notifications still queued for it are discarded.
    static bool destroy(Handle handle);
    // From any thread. False when handle names no live window.
    static bool post(Handle handle, uint32_t message, uintptr_t wParam, intptr_t lParam);

    Handle handle() const { return m_handle; }
    // Installs procedure (nullptr: the window's own) and returns the one it replaced.
    Procedure* setProcedure(Procedure* procedure);
    // Messages the window's own handling has processed.
    uint64_t messagesProcessed() const { return m_processed; }

  protected:
    bool event(QEvent* event) override;

  private:
    class OwnProcedure : public Procedure {
      public:
        explicit OwnProcedure(NotifyWindow& window) : m_window(window) {}
        intptr_t windowProc(Handle, uint32_t, uintptr_t, intptr_t) override;

      private:
        NotifyWindow& m_window;
    };

    explicit NotifyWindow(const QString& title);
    ~NotifyWindow() override;

    Handle m_handle;
    OwnProcedure m_own{*this};
    Procedure* m_procedure = &m_own;
    uint64_t m_processed = 0;
    int m_dispatching = 0;
    bool m_destroyPending = false;
};
