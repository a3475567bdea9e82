#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>

// Every test binary gets a QApplication (offscreen unless told otherwise), so
// widgets, timers and posted events work in any test.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::signal(SIGXFSZ, SIG_IGN);  // file-size-limit tests expect short writes, not a signal
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
