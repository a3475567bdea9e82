#include "platform/posix/SignalWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <vector>

// A signal that was ignored when the program started (nohup ignores SIGHUP)
// stays ignored; the other watched signals reach the event loop.
TEST(SignalWatcher, ASignalIgnoredAtStartStaysIgnored) {
    struct sigaction ignore {
    }, oldHangup{}, oldUser{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &oldHangup), 0);
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &oldUser), 0);
    std::vector<int> seen;
    {
        SignalWatcher watcher({SIGHUP, SIGUSR1},
                              [&](int signalNumber) { seen.push_back(signalNumber); });
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        std::raise(SIGHUP);
        std::raise(SIGUSR1);
        QElapsedTimer waited;
        waited.start();
        while (seen.empty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QCoreApplication::processEvents();
    }
    sigaction(SIGHUP, &oldHangup, nullptr);
    sigaction(SIGUSR1, &oldUser, nullptr);
    EXPECT_EQ(seen, std::vector<int>{SIGUSR1});
}

// SIGUSR1 pauses a recording: it reaches the event loop but does not count
// as a signal that ends the program (a batch conversion polls for those).
TEST(SignalWatcher, EachSignalIsToldApart) {
    struct sigaction oldUser {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &oldUser), 0);
    std::vector<int> seen;
    {
        SignalWatcher watcher({SIGTERM, SIGUSR1},
                              [&](int signalNumber) { seen.push_back(signalNumber); });
        std::raise(SIGUSR1);
        QElapsedTimer waited;
        waited.start();
        while (seen.empty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_TRUE(SignalWatcher::received(SIGUSR1));
        EXPECT_FALSE(SignalWatcher::received(SIGTERM));
    }
    sigaction(SIGUSR1, &oldUser, nullptr);
    EXPECT_EQ(seen, std::vector<int>{SIGUSR1});
}
