#include "platform/qt/QtMessageBox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "platform/posix/AppInfo.h"

namespace {

// What show() writes to standard error (file descriptor 2) while it runs.
std::string stderrOf(const std::function<void()>& run) {
    TempDir dir;
    const std::string path = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tests run on the offscreen platform, where no one can see a window: a
// box that waited there would hold the program for ever.
TEST(QtMessageBoxTest, WhereNoOneCanSeeItEveryBoxIsOneLineOnStandardErrorAndReturnsAtOnce) {
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    QtMessageBox box;
    EXPECT_TRUE(box.unattended());
    const std::string name = AppInfo::baseName();
    EXPECT_EQ(stderrOf([&] {
                  box.show(MessageBox::Icon::Warning, "Morvane Quillet Recorder",
                           "Write error (no disk space left?)!");
                  box.show(MessageBox::Icon::Critical, name, "Error 29676\n\nNo Wave File Open\n");
              }),
              name + ": Write error (no disk space left?)!\n" + name +
                  ": Error 29676 No Wave File Open\n");
}

}  // namespace
