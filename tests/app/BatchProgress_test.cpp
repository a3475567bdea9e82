/*
 * Feeds progress events to BatchProgress by hand and compares the exact characters it draws. The
 * terminal is a stream in memory and the clock a lambda, so times and percentages come out the
 * same on each run. Tests that expect the line to be ended on destruction put the progress object
 * in an inner block and read the text after it.
 */
#include "app/BatchProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/AppInfo.h"

namespace {

// A terminal stand-in that collects what is written to it.
class Capture {
  public:
    Capture() : file(open_memstream(&buffer, &size)) {}
    // The stream has to be closed first, since it may still write to the buffer until then; the
    // buffer of open_memstream is the caller's to free.
    ~Capture() {
        std::fclose(file);
        std::free(buffer);
    }
    std::string text() {
        // open_memstream brings buffer and size up to date only on a flush or a close, so reading
        // them without this could miss text.
        std::fflush(file);
        return std::string(buffer, size);
    }
    // buffer and size must stay declared before file: members are initialized in that order, and
    // the stream keeps the addresses of both. For the same reason a Capture must not be copied.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file;
};

std::string drawn(const std::string& rest) {
    // The carriage return goes back to the start of the line, and the escape sequence erases from
    // the end of the new text to the end of the line, so a shorter text leaves no remains of a
    // longer one.
    return "\r" + AppInfo::baseName() + ": converting tempr.wav: " + rest + "\033[K";
}

TEST(BatchProgressTest, OneLineRewrittenInPlaceWithTimeLeftThenEndedAtCompletion) {
    Capture terminal;
    // Seconds, changed between the events through the capture by reference. The start counts from
    // 100, which gives the 0:08 taken at 108.
    double now = 100;
    {
        BatchProgress progress(nullptr, terminal.file, "tempr.wav", [&] { return now; });
        bool cancel = false;
        now = 100.1;
        progress.Progress(1000, 10000, cancel);  // first event: drawn, too early for an estimate
        now = 100.15;
        progress.Progress(1500, 10000, cancel);  // too soon after the last one: skipped
        now = 102;
        progress.Progress(2500, 10000, cancel);  // a quarter in 2 s: 6 s left
        now = 108;
        progress.Progress(10000, 10000, cancel);  // completion is always drawn, then the line ends
        EXPECT_FALSE(cancel);
        EXPECT_FALSE(progress.cancelled());
    }
    EXPECT_EQ(terminal.text(), drawn("10% done") + drawn("25% done, 0:06 left") +
                                   drawn("100% done, 0:08 taken") + "\n");
}

TEST(BatchProgressTest, AFileOfMoreThan2To31ValuesShowsItsTruePercent) {
    Capture terminal;
    // 5 * 2^30 values. Cut to 32 bits the total would be 2^30, and a quarter of the real total,
    // 1.25 * 2^30, would show as 125%.
    const int64_t total = 5LL << 30;
    {
        BatchProgress progress(nullptr, terminal.file, "tempr.wav", [] { return 0.0; });
        bool cancel = false;
        progress.Progress(total / 4, total, cancel);
    }
    EXPECT_EQ(terminal.text(), drawn("25% done") + "\n");
}

TEST(BatchProgressTest, AnInterruptionCancelsUnlessTheConversionIsAlreadyWhole) {
    struct Case {
        int64_t done, total;
        bool cancels;
    };
    // The 5 GiB file: counts past 2^31 (and past 2^32) values.
    const int64_t huge = 5LL << 30;
    // An event with done below total cancels; done equal to total does not, and 0 of 0 counts as
    // whole too.
    for (const Case c :
         {Case{2304, 100000, true}, Case{100000, 100000, false}, Case{0, 0, false},
          Case{2304, huge, true}, Case{(1LL << 32) + 2304, huge, true}, Case{huge, huge, false}}) {
        Capture terminal;
        bool interrupted = false;
        BatchProgress progress([&] { return interrupted; }, terminal.file, "tempr.wav",
                               [] { return 0.0; });
        bool cancel = false;
        progress.Progress(1152, 100000, cancel);
        EXPECT_FALSE(cancel) << "no signal yet";
        interrupted = true;
        progress.Progress(c.done, c.total, cancel);
        EXPECT_EQ(cancel, c.cancels) << c.done << " of " << c.total;
        EXPECT_EQ(progress.cancelled(), c.cancels);
        // Read while progress is still alive, so the line end must come from the event itself and
        // not from the destructor.
        const std::string text = terminal.text();
        EXPECT_EQ(text.back(), '\n') << "the line is ended either way";
    }
}

TEST(BatchProgressTest, WithoutATerminalNothingIsWrittenAndASignalStillCancels) {
    BatchProgress progress([] { return true; }, nullptr, "tempr.wav");
    bool cancel = false;
    progress.Progress(1152, 100000, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(progress.cancelled());
}

TEST(BatchProgressTest, AConversionThatFailsMidWayLeavesTheLineEnded) {
    Capture terminal;
    {
        BatchProgress progress(nullptr, terminal.file, "tempr.wav", [] { return 0.0; });
        bool cancel = false;
        progress.Progress(1152, 100000, cancel);
    }
    // 1152 of 100000 is 1.152%, shown as 1%. No event completes the conversion, so the line end
    // comes when progress is destroyed.
    EXPECT_EQ(terminal.text(), drawn("1% done") + "\n");
}

}  // namespace
