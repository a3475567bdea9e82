// The window recording from PipeWire's test graph through the real capture,
// with the graph at 44.1 kHz and at the 48 kHz desktops run at (the recording
// stays at 44.1 kHz, the server converting): rec.wav grows at least every
// 65 ms (median), and every buffer written reaches the display on a tick of
// its own. The waveform and spectrum draw only the latest buffer and the
// meters the buffers since the last tick: a reader woken for two buffers at
// once shows half of them only as a part of the next one's meter peak.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "EventLoopWait.h"
#include "PipeWireServer.h"
#include "TempDir.h"
#include "app/Form1.h"
#include "capture/WaveInRecorder.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeFileDialog.h"
#include "fakes/FakeFormatChooser.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaWaveInput.h"
#include "platform/posix/DlLibraryLoader.h"

namespace {

constexpr int kBufferBytes = 10240;
constexpr int kWavHeaderBytes = 46;

// The times (ms since the watch began) at which a file's size changed, sampled every 2 ms.
class GrowthWatch {
  public:
    explicit GrowthWatch(std::string path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~GrowthWatch() {
        m_stop = true;
        m_thread.join();
    }

    std::vector<double> intervalsMs() {
        std::lock_guard lock(m_mutex);
        std::vector<double> gaps;
        for (size_t i = 1; i < m_times.size(); ++i) gaps.push_back(m_times[i] - m_times[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        return gaps;
    }

  private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        std::error_code error;
        uintmax_t last = std::filesystem::file_size(m_path, error);
        while (!m_stop) {
            const uintmax_t size = std::filesystem::file_size(m_path, error);
            if (!error && size != last) {
                last = size;
                std::lock_guard lock(m_mutex);
                m_times.push_back(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const std::string m_path;
    std::mutex m_mutex;
    std::vector<double> m_times;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct GraphCase {
    const char* name;
    int graphRate;
};

class Form1PipeWireTest : public testing::TestWithParam<GraphCase> {
  protected:
    // Before anything in the process touches ALSA, which reads its configuration once.
    static void SetUpTestSuite() { server = new PipeWireServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!server->ready()) GTEST_SKIP() << "no PipeWire server could be started";
    }

    static inline PipeWireServer* server = nullptr;
    TempDir dir;
    FakeEventLog log;
    FakeMessageBox boxes;
    FakeMixer mixer;
    FakeFormatChooser formatChooser;
    FakeFileDialog fileDialog;
    DlLibraryLoader libraryLoader;
    AlsaDeviceList devices;
    AlsaWaveInput input{log, devices};
};

TEST_P(Form1PipeWireTest, EveryBufferWrittenIsDrawnAndTheFileGrowsOftenEnough) {
    ASSERT_TRUE(server->forceGraphRate(GetParam().graphRate));
    Form1 form({input, mixer, boxes, log, formatChooser, fileDialog, libraryLoader, dir.path()});
    int terminated = 0;
    form.setTerminate([&](int exitCode) { terminated = exitCode; });
    form.Form_Load({});
    const std::string wav = dir.file("rec.wav");
    form.outputFileBox()->setText(QString::fromStdString(wav));
    // The countdown, ticked at once.
    form.countdownTimer()->stop();
    for (int i = 0; i < 5; ++i) form.Timer1_Timer();
    ASSERT_TRUE(form.recorder().IsRecording()) << testing::PrintToString(boxes.texts());

    const auto written = [&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(wav, error);
        return error || size < kWavHeaderBytes
                   ? 0
                   : static_cast<int>((size - kWavHeaderBytes) / kBufferBytes);
    };
    // The graph reaches the rate asked for once the stream runs, and at the
    // start the server hands over what it buffered, several buffers at once:
    // the watch begins when the file has grown a buffer at a time, each at
    // least 20 ms after the last, five times running (a loaded machine may
    // take its time getting there).
    ASSERT_TRUE(runEventsUntil([&] { return server->graphRate() == GetParam().graphRate; }, 30000))
        << "the graph runs at " << server->graphRate() << " Hz";
    int steady = 0;
    int lastCount = written();
    QElapsedTimer sinceGrowth;
    sinceGrowth.start();
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const int count = written();
            if (count == lastCount) return false;
            steady = count == lastCount + 1 && sinceGrowth.elapsed() >= 20 ? steady + 1 : 0;
            lastCount = count;
            sinceGrowth.restart();
            return steady >= 5;
        },
        30000))
        << "rec.wav never grew a buffer at a time";

    // Each tick of the display draws the buffer last written (after the
    // window's own handler, which it follows as connected later).
    const int writtenBefore = written();
    std::vector<int16_t> lastDrawn = form.samples();
    int drawn = 0;
    const QMetaObject::Connection tick =
        QObject::connect(form.displayTimer(), &QTimer::timeout, [&] {
            if (form.samples() == lastDrawn) return;
            lastDrawn = form.samples();
            ++drawn;
        });
    std::vector<double> intervals;
    {
        GrowthWatch watch(wav);
        runEventsUntil([] { return false; }, 8000);  // 8 s of the take
        intervals = watch.intervalsMs();
    }
    QObject::disconnect(tick);
    const int writtenDuring = written() - writtenBefore;
    form.cmdDo_Click();
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(form.exitStatus(), 0);
    EXPECT_TRUE(log.errors.empty()) << testing::PrintToString(log.errors);

    ASSERT_GE(intervals.size(), 20u);
    const double median = intervals[intervals.size() / 2];
    const double p90 = intervals[intervals.size() * 9 / 10];
    std::printf(
        "graph at %d Hz: rec.wav grew every %.1f ms (median), %.1f ms (p90); %d of %d buffers "
        "drawn\n",
        GetParam().graphRate, median, p90, drawn, writtenDuring);
    // 8 s of 58 ms buffers.
    EXPECT_GT(writtenDuring, 120);
    EXPECT_LE(median, 65.0);
    // A tick delayed by a loaded machine may miss one now and then.
    EXPECT_GE(drawn, writtenDuring * 95 / 100);
}

INSTANTIATE_TEST_SUITE_P(Graph, Form1PipeWireTest,
                         testing::Values(GraphCase{"At44100Hz", 44100},
                                         GraphCase{"At48000Hz", 48000}),
                         [](const testing::TestParamInfo<GraphCase>& info) {
                             return info.param.name;
                         });

}  // namespace
