/*
 * Checks windows that are known by a handle and get their messages through the Qt event queue.
 * Posting only queues a message; it is handled when the test runs the event loop. Callers look the
 * window up by handle each time, so one that is gone gives null or false and not a stale pointer.
 */
#include "platform/qt/NotifyWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

namespace {

TEST(NotifyWindow, HandlesAreNeverReusedAndDeadOnesAreRefused) {
    const NotifyWindow::Handle first = NotifyWindow::create("WAVE_IN_WINDOW");
    ASSERT_NE(NotifyWindow::find(first), nullptr);
    EXPECT_EQ(NotifyWindow::find(first)->objectName(), "WAVE_IN_WINDOW");
    EXPECT_TRUE(NotifyWindow::destroy(first));
    // The same name again, so that only the handle can tell the new window from the dead one.
    const NotifyWindow::Handle second = NotifyWindow::create("WAVE_IN_WINDOW");
    EXPECT_NE(second, first);
    EXPECT_EQ(NotifyWindow::find(first), nullptr);
    EXPECT_FALSE(NotifyWindow::post(first, 0x3C0, 0, 0));
    EXPECT_FALSE(NotifyWindow::destroy(first));
    NotifyWindow::destroy(second);
}

TEST(NotifyWindow, MessagesPostedFromAnotherThreadArriveOnTheWindowsThread) {
    const NotifyWindow::Handle handle = NotifyWindow::create("w");
    std::thread poster([handle] {
        for (int i = 0; i < 100; ++i) NotifyWindow::post(handle, 0x3C0, 0, i);
    });
    // The poster has ended before this thread handles its first event, so all hundred messages
    // must outlast the thread that sent them.
    poster.join();
    QElapsedTimer timer;
    timer.start();
    while (NotifyWindow::find(handle)->messagesProcessed() < 100 && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(NotifyWindow::find(handle)->messagesProcessed(), 100u);
    NotifyWindow::destroy(handle);
}

// Ends its own window from inside the handling of one of its messages.
class SelfDestroying : public NotifyWindow::Procedure {
  public:
    intptr_t windowProc(NotifyWindow::Handle window, uint32_t, uintptr_t, intptr_t) override {
        ++calls;
        // Destroying from inside the handling succeeds, yet the window can still be found until
        // the handling returns, so the running call does not lose its object.
        EXPECT_TRUE(NotifyWindow::destroy(window));
        stillThere = NotifyWindow::find(window) != nullptr;
        return 0;
    }
    int calls = 0;
    bool stillThere = false;
};

TEST(NotifyWindow, DestroyedInsideItsOwnHandlingItGoesAfterwardsWithItsQueuedMessages) {
    const NotifyWindow::Handle handle = NotifyWindow::create("w");
    SelfDestroying procedure;
    NotifyWindow::find(handle)->setProcedure(&procedure);
    for (int i = 0; i < 3; ++i) NotifyWindow::post(handle, 0x3C0, 0, i);
    // Three messages are queued, and the first one destroys the window. The other two are dropped
    // with it, so the procedure is called once and not three times.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(procedure.calls, 1);
    EXPECT_TRUE(procedure.stillThere);
    EXPECT_EQ(NotifyWindow::find(handle), nullptr);
}

}  // namespace
