/*
 * Checks how a subclasser puts a handler between a posted message and the window that would
 * process it. The fixture owns a NotifyWindow, a fake message box and a fake event log, and the
 * tests judge by three results: the recorded handler calls, the window's own message count, and
 * what reached the fakes. A typical run subclasses the window, looks up its dispatcher with
 * zMap_hWnd, fills the before or after table with zAddMsg, then posts messages and lets Qt deliver
 * them. That order matters, since zMap_hWnd reports an error until a window has been subclassed.
 */
#include "capture/WindowSubclasser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "platform/WaveInput.h"
#include "platform/qt/NotifyWindow.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr int32_t ALL_MESSAGES = NotifyDispatcher::ALL_MESSAGES;
constexpr int32_t Data = static_cast<int32_t>(MM_WIM_DATA);
const std::string Overflow =
    "Message table overflow. Either increase the value of Const MSG_ENTRIES or use "
    "ALL_MESSAGES instead of specific message values";

class WindowSubclasserTest : public testing::Test {
  protected:
    struct Call {
        bool before;
        int32_t message;
        uint64_t processedByWindow;  // the window's own count when the handler ran
        bool operator==(const Call&) const = default;
    };

    WindowSubclasserTest() : window(NotifyWindow::create("WAVE_IN_WINDOW")) {}
    ~WindowSubclasserTest() override { NotifyWindow::destroy(window); }

    // The handler captures the fixture and expects the user value 7, so a test that hands it to
    // sc_Subclass has to pass 7 there. It reads the window's count at the moment it runs, which is
    // how the tests tell a call before the window's processing from one after it.
    WindowSubclasser::Handler recording() {
        return [this](bool bBefore, bool& bHandled, intptr_t&, NotifyWindow::Handle hWnd,
                      int32_t uMsg, uintptr_t, intptr_t, int32_t& lParamUser) {
            EXPECT_EQ(hWnd, window);
            EXPECT_EQ(lParamUser, 7);
            calls.push_back({bBefore, uMsg, NotifyWindow::find(hWnd)->messagesProcessed()});
            bHandled = handle;
            // Comes last because the callback may destroy the window, after which find returns
            // null and the count above could not be read.
            if (inHandler) inHandler();
        };
    }

    // Queues the whole list before delivering any of it, so a handler running for the first
    // message does so with the rest still pending.
    void post(std::initializer_list<uint32_t> messages) {
        for (uint32_t message : messages) NotifyWindow::post(window, message, 0, 0);
        QCoreApplication::sendPostedEvents();
    }

    uint64_t processed() { return NotifyWindow::find(window)->messagesProcessed(); }

    void expectReport(const std::string& routine, const std::string& message) {
        // Leaves this helper before shown[0] is read from an empty list. The exact count of 1 also
        // means that the earlier steps of a test must have been silent.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].icon, MessageBox::Icon::Warning);
        EXPECT_EQ(boxes.shown[0].title, "Error in WaveInRecorder." + routine);
        EXPECT_EQ(boxes.shown[0].text, message + ".");
        EXPECT_THAT(log.errors, ElementsAre("WaveInRecorder." + routine + ": " + message));
    }

    void expectNothingReported() {
        EXPECT_THAT(boxes.texts(), IsEmpty());
        EXPECT_THAT(log.errors, IsEmpty());
    }

    FakeMessageBox boxes;
    FakeEventLog log;
    // Declared after the two fakes, so it is built after them and destroyed before them.
    WindowSubclasser subclasser{boxes, log};
    NotifyWindow::Handle window;
    std::vector<Call> calls;
    bool handle = false;
    std::function<void()> inHandler;
};

TEST_F(WindowSubclasserTest, AfterTableMessagesReachTheHandlerOnceAfterTheWindowsOwnHandling) {
    ASSERT_TRUE(subclasser.sc_Subclass(window, 7, recording()));
    subclasser.zAddMsg(Data, subclasser.zMap_hWnd(window)->afterTable());

    post({MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE, 0x400, MM_WIM_DATA});

    // MM_WIM_DATA is second and fifth in the queue, and the after table is served once the window
    // has counted the message, hence 2 and 5 rather than 1 and 4.
    EXPECT_THAT(calls, ElementsAre(Call{false, Data, 2}, Call{false, Data, 5}));
    EXPECT_EQ(processed(), 5u);
    expectNothingReported();
}

TEST_F(WindowSubclasserTest, BeforeHandlerRunsFirstAndCanKeepTheMessageFromTheWindow) {
    ASSERT_TRUE(subclasser.sc_Subclass(window, 7, recording()));
    NotifyDispatcher* dispatcher = subclasser.zMap_hWnd(window);
    subclasser.zAddMsg(ALL_MESSAGES, dispatcher->beforeTable());
    subclasser.zAddMsg(Data, dispatcher->afterTable());

    post({MM_WIM_DATA});
    handle = true;
    post({MM_WIM_OPEN});

    // The first message gives a before call at count 0 and an after call at count 1. For
    // MM_WIM_OPEN the handler sets bHandled, so the window is skipped and its count stays at 1.
    EXPECT_THAT(calls, ElementsAre(Call{true, Data, 0}, Call{false, Data, 1},
                                   Call{true, static_cast<int32_t>(MM_WIM_OPEN), 1}));
    EXPECT_EQ(processed(), 1u);
}

TEST_F(WindowSubclasserTest, MessagesStillQueuedAtUnsubclassNeverReachTheHandler) {
    ASSERT_TRUE(subclasser.sc_Subclass(window, 7, recording()));
    subclasser.zAddMsg(ALL_MESSAGES, subclasser.zMap_hWnd(window)->afterTable());
    for (int i = 0; i < 3; ++i) NotifyWindow::post(window, MM_WIM_DATA, 0, 0);

    subclasser.sc_UnSubclass(window);
    QCoreApplication::sendPostedEvents();

    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(processed(), 3u);  // the window's own handling is back in place
    expectNothingReported();
}

TEST_F(WindowSubclasserTest, HandlerMayEndTheInterceptionAndDestroyItsOwnWindow) {
    ASSERT_TRUE(subclasser.sc_Subclass(window, 7, recording()));
    subclasser.zAddMsg(Data, subclasser.zMap_hWnd(window)->afterTable());
    // Both calls happen while the first message is still being delivered, so the delivering code
    // must cope with the interception and the window being gone when the handler returns. The
    // second message is already queued and must not reach the handler.
    inHandler = [&] {
        subclasser.sc_UnSubclass(window);
        EXPECT_TRUE(NotifyWindow::destroy(window));
    };

    post({MM_WIM_DATA, MM_WIM_DATA});

    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(NotifyWindow::find(window), nullptr);
    expectNothingReported();
}

TEST_F(WindowSubclasserTest, MessageTableRules) {
    WindowSubclasser::MessageTable table;
    for (int32_t message = 1; message <= 32; ++message) subclasser.zAddMsg(message, table);
    EXPECT_EQ(table.count, 32);
    expectNothingReported();

    // A copy taken while the table is full, to show that the refused 33rd message changes no
    // entry.
    const WindowSubclasser::MessageTable full = table;
    subclasser.zAddMsg(33, table);
    expectReport("zAddMsg", Overflow);
    EXPECT_EQ(table.entries, full.entries);
    EXPECT_FALSE(table.holds(33));

    WindowSubclasser::MessageTable small;
    for (int32_t message : {10, 20, 30, 20}) subclasser.zAddMsg(message, small);
    EXPECT_EQ(small.count, 3);  // the repeated 20 is not entered twice
    subclasser.zDelMsg(20, small);
    EXPECT_FALSE(small.holds(20));
    subclasser.zAddMsg(40, small);  // takes the freed slot
    EXPECT_EQ(small.count, 3);
    EXPECT_EQ(small.entries[2], 40);
    EXPECT_TRUE(small.holds(10) && small.holds(30) && small.holds(40));

    subclasser.zAddMsg(ALL_MESSAGES, small);
    // The count itself takes the value ALL_MESSAGES, and holds then accepts 0x1234 although it was
    // not added. Deleting ALL_MESSAGES sets the count to 0, and the earlier entry 10 does not come
    // back.
    EXPECT_EQ(small.count, ALL_MESSAGES);
    EXPECT_TRUE(small.holds(0x1234));
    subclasser.zAddMsg(50, small);  // every message already counts
    EXPECT_EQ(small.count, ALL_MESSAGES);
    subclasser.zDelMsg(ALL_MESSAGES, small);
    EXPECT_EQ(small.count, 0);
    EXPECT_FALSE(small.holds(10));
}

// The action has to cause exactly one report, since expectReport insists on a single box. From
// routine and message it builds the expected title, text and log entry.
struct ErrorCase {
    std::string name;
    std::function<void(WindowSubclasser&, NotifyWindow::Handle window,
                       const WindowSubclasser::Handler& handler)>
        action;
    std::string routine;
    std::string message;
};

class WindowSubclasserErrorTest : public WindowSubclasserTest,
                                  public testing::WithParamInterface<ErrorCase> {};

TEST_P(WindowSubclasserErrorTest, IsReportedWithRoutineMessageAndTitle) {
    GetParam().action(subclasser, window, recording());
    expectReport(GetParam().routine, GetParam().message);
}

// Overflow is defined higher up in this file, so it is already initialised when this array copies
// it.
const ErrorCase errorCases[] = {
    {"NoWindow", [](auto& s, auto, auto& h) { s.sc_Subclass(0, 7, h); }, "sc_Subclass",
     "Invalid window handle"},
    {"DestroyedWindow",
     [](auto& s, auto, auto& h) {
         const NotifyWindow::Handle gone = NotifyWindow::create("gone");
         NotifyWindow::destroy(gone);
         s.sc_Subclass(gone, 7, h);
     },
     "sc_Subclass", "Invalid window handle"},
    {"WindowOfAnotherThread",
     [](auto& s, auto, auto& h) {
         // The thread is not started. Moving the window to it is enough to change the window's
         // thread affinity, which Qt allows from the thread that currently owns the object.
         QThread other;
         const NotifyWindow::Handle foreign = NotifyWindow::create("foreign");
         NotifyWindow::find(foreign)->moveToThread(&other);
         s.sc_Subclass(foreign, 7, h);
         NotifyWindow::destroy(foreign);
     },
     "sc_Subclass", "Window handle belongs to another process"},
    {"NoHandler", [](auto& s, auto w, auto&) { s.sc_Subclass(w, 7, nullptr); }, "sc_Subclass",
     "Callback method not found"},
    {"AlreadySubclassed",
     [](auto& s, auto w, auto& h) {
         // This call succeeds quietly; the repeat below gives the one report.
         s.sc_Subclass(w, 7, h);
         s.sc_Subclass(w, 7, h);
     },
     "sc_Subclass", "Window handle is already subclassed"},
    {"MapBeforeAnySubclass", [](auto& s, auto w, auto&) { s.zMap_hWnd(w); }, "zMap_hWnd",
     "Subclassing hasn't been started"},
    {"MapWindowNotSubclassed",
     [](auto& s, auto w, auto& h) {
         // A real interception has to exist first, otherwise the lookup would give the "hasn't
         // been started" message of the case above.
         s.sc_Subclass(w, 7, h);
         s.zMap_hWnd(w + 1000000);
     },
     "zMap_hWnd", "Window handle isn't subclassed"},
    {"UnsubclassBeforeAnySubclass", [](auto& s, auto w, auto&) { s.sc_UnSubclass(w); },
     "sc_UnSubclass", "Window handle isn't subclassed"},
    {"TableOverflow",
     [](auto& s, auto, auto&) {
         WindowSubclasser::MessageTable table;
         for (int32_t message = 1; message <= 33; ++message) s.zAddMsg(message, table);
     },
     "zAddMsg", Overflow},
};

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Errors, WindowSubclasserErrorTest, testing::ValuesIn(errorCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(WindowSubclasserTest, SecondSubclassLeavesTheFirstInterceptionWorking) {
    ASSERT_TRUE(subclasser.sc_Subclass(window, 7, recording()));
    subclasser.zAddMsg(Data, subclasser.zMap_hWnd(window)->afterTable());
    EXPECT_FALSE(subclasser.sc_Subclass(window, 7, recording()));
    // The refused second call has filled both fakes; emptying them lets the final check cover just
    // the delivery below.
    boxes.shown.clear();
    log.errors.clear();

    post({MM_WIM_DATA});
    EXPECT_THAT(calls, ElementsAre(Call{false, Data, 1}));
    expectNothingReported();
}

TEST(WindowSubclasserLifetime, DestroyingTheSubclasserGivesEveryWindowItsOwnHandlingBack) {
    FakeMessageBox boxes;
    FakeEventLog log;
    const NotifyWindow::Handle window = NotifyWindow::create("w");
    int handled = 0;
    {
        // The inner scope ends the subclasser while the window lives on. The fakes and the counter
        // sit outside it because they must outlive it.
        WindowSubclasser subclasser(boxes, log);
        ASSERT_TRUE(
            subclasser.sc_Subclass(window, 0,
                                   [&](bool, bool&, intptr_t&, NotifyWindow::Handle, int32_t,
                                       uintptr_t, intptr_t, int32_t&) { ++handled; }));
        subclasser.zAddMsg(ALL_MESSAGES, subclasser.zMap_hWnd(window)->afterTable());
        NotifyWindow::post(window, MM_WIM_DATA, 0, 0);
        QCoreApplication::sendPostedEvents();
    }
    NotifyWindow::post(window, MM_WIM_DATA, 0, 0);
    QCoreApplication::sendPostedEvents();
    // Both messages reach the window, but the second is posted after the subclasser is gone, so
    // the handler's count stays at 1.
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(NotifyWindow::find(window)->messagesProcessed(), 2u);
    NotifyWindow::destroy(window);
}

}  // namespace
