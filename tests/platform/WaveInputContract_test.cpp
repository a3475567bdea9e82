// What every WaveInput does, as one table of behaviours run against each
// input: the test input (the real capture rules over FakeCaptureDevice) and
// ALSA's over this process's private sound server (PulseAudio with a source
// paced at real time, or PipeWire when QUILLET_SOUND_SERVER=pipewire).
//
// Rows (the fake input's source / ALSA's source):
// - buffers come back in queue order, whole, one run of the input (a sine at
//   real time / the server's sine);
// - stop returns the partly filled buffer and keeps the empty ones queued;
// - reset returns every queued buffer, whole ones, at most one partly filled,
//   then empty ones;
// - a stall is told, the input opened again, one gap line (its source stops /
//   the server SIGSTOPped*);
// - away past the reconnect limit: one MM_WIM_ERROR (the same*).
//
// A stopped server hangs its clients in their calls as a server that hangs
// does; its input stops as a stalled stream's.
// * PulseAudio only: PipeWire's test source does not come back from a stop of
//   seconds (after SIGCONT it reports "out of buffers" and delivers nothing),
//   so a stall there cannot end. The same source now and then runs out of
//   buffers once a stream was dropped and closed, so ctest runs this table on
//   PulseAudio only (tests/CMakeLists.txt).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "SineBreaks.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeWaveInput.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaWaveInput.h"
#include "platform/qt/NotifyWindow.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

namespace {

constexpr uint32_t BufferBytes = 10240;
constexpr uint32_t Rate = 44100;
// Longer than any behaviour of the table takes to show on a loaded machine.
constexpr int EventLimitMs = 20000;

WAVEFORMATEX stereo16() {
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = Rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 4 * Rate;
    return format;
}

bool waitUntil(const std::function<bool()>& done) { return runEventsUntil(done, EventLimitMs); }

// Breaks in a sine from its first loud frame on: a source may begin silent.
size_t breaksInSineOnceLoud(const std::vector<int16_t>& interleaved, double frequency) {
    size_t first = 0;
    while (2 * first < interleaved.size() && std::abs(interleaved[2 * first]) < 1000) ++first;
    return breaksInSine(interleaved, frequency, Rate, first + 3);
}

// One input under test and the way to stop its source.
class Bench {
  public:
    virtual ~Bench() = default;
    virtual WaveInput& input() = 0;
    // Empty when the input can be tested here, else why not.
    virtual std::string unavailable() = 0;
    // After every open.
    virtual void opened() {}
    virtual void stall() = 0;
    virtual void resume() = 0;
    // Empty when a stall can be made and ended, else why not.
    virtual std::string cannotStall() const { return {}; }
    // The event log's lines about the input so far.
    virtual std::vector<std::string> lines() = 0;
    virtual std::string deviceName() const = 0;
    virtual double sineFrequency() const = 0;
    // What the source's own side logged (a sound server's output), if anything.
    virtual std::string sourceLog() const { return {}; }
};

class FakeBench : public Bench {
  public:
    FakeBench() {
        // The figures of a sound server's device: half a second of buffer,
        // so a stall is told after a second; lost after two.
        m_input.limits = {std::chrono::seconds(2)};
        m_input.bufferFrames = Rate / 2;
    }
    WaveInput& input() override { return m_input; }
    std::string unavailable() override { return {}; }
    void opened() override { m_input.device()->flowSine(true); }
    void stall() override { m_input.device()->flowSine(false); }
    void resume() override { m_input.device()->flowSine(true); }
    std::vector<std::string> lines() override {
        for (std::string& line : m_input.takeReports()) m_lines.push_back(std::move(line));
        return m_lines;
    }
    std::string deviceName() const override { return "fake"; }
    double sineFrequency() const override { return FakeCaptureDevice::SineFrequency; }

  private:
    FakeWaveInput m_input;
    std::vector<std::string> m_lines;
};

class AlsaBench : public Bench {
  public:
    WaveInput& input() override { return m_input; }
    std::string unavailable() override {
        return server().ready() ? std::string{}
                                : "no " + server().name() + " server could be started";
    }
    void stall() override { ::kill(server().serverPid(), SIGSTOP); }
    std::string cannotStall() const override {
        if (server().name() != "PipeWire") return {};
        return "PipeWire's test source delivers nothing after a stop of seconds";
    }
    void resume() override { ::kill(server().serverPid(), SIGCONT); }
    std::vector<std::string> lines() override { return m_log.errors; }
    std::string deviceName() const override { return "default"; }
    double sineFrequency() const override { return server().sineFrequency(); }
    std::string sourceLog() const override { return server().log(); }

  private:
    // Started before anything in the process touches ALSA, for the whole run.
    static SoundServer& server() {
        static SoundServer* running = [] {
            const char* name = std::getenv("QUILLET_SOUND_SERVER");
            if (name && std::string(name) == "pipewire")
                return static_cast<SoundServer*>(new PipeWireServer);
            return static_cast<SoundServer*>(new PulseServer(PulseServer::Paced{997.37}));
        }();
        return *running;
    }

    FakeEventLog m_log;
    // Construction order: the server first.
    bool m_serverStarted = (server(), true);
    AlsaDeviceList m_devices;
    // A device that stays away is given up after three seconds. Not two: once
    // no stream asks for less, the test server's null sink renders two
    // seconds at a time, so a stream opened again gets its first input about
    // two seconds after the old one closed.
    AlsaWaveInput m_input{m_log, m_devices, std::chrono::seconds(3)};
};

// The notifications of one take, its ring of buffers, and optionally the
// ring's buffers queued again as they come back, as the recorder does.
class Take : public WindowProcedure {
  public:
    Take(Bench& bench, size_t count) : m_bench(bench), m_window(NotifyWindow::create("TAKE")) {
        NotifyWindow::find(m_window)->setProcedure(this);
        buffers.assign(count, std::vector<char>(BufferBytes));
        headers.assign(count, WAVEHDR{});
    }
    ~Take() { NotifyWindow::destroy(m_window); }

    // Opens, prepares and queues the ring, and starts.
    bool start() {
        WaveInput& input = m_bench.input();
        if (input.open(handle, WAVE_MAPPER, stereo16(), m_window) != MMSYSERR_NOERROR) return false;
        m_bench.opened();
        for (size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = BufferBytes;
            headers[i].dwUser = i;
            if (input.prepareHeader(handle, headers[i]) != MMSYSERR_NOERROR ||
                input.addBuffer(handle, headers[i]) != MMSYSERR_NOERROR)
                return false;
        }
        return input.start(handle) == MMSYSERR_NOERROR;
    }

    // Resets, unprepares and closes; true once MM_WIM_CLOSE came.
    bool close() {
        WaveInput& input = m_bench.input();
        requeue = false;
        input.reset(handle);
        for (WAVEHDR& header : headers) input.unprepareHeader(handle, header);
        if (input.close(handle) != MMSYSERR_NOERROR) return false;
        return waitUntil([&] { return count(MM_WIM_CLOSE) == 1; });
    }

    intptr_t windowProc(WindowHandle, uint32_t message, uintptr_t, intptr_t lParam) override {
        messages.push_back({message, lParam});
        if (message != MM_WIM_DATA) return 0;
        auto* header = reinterpret_cast<WAVEHDR*>(lParam);
        done.push_back(header);
        if (requeue) m_bench.input().addBuffer(handle, *header);
        return 0;
    }

    size_t count(uint32_t message) const {
        return static_cast<size_t>(std::count_if(
            messages.begin(), messages.end(), [&](const auto& m) { return m.first == message; }));
    }
    std::vector<intptr_t> inputStates() const {
        std::vector<intptr_t> states;
        for (const auto& [message, lParam] : messages)
            if (message == MM_WIM_INPUT) states.push_back(lParam);
        return states;
    }

    HWAVEIN handle = 0;
    std::vector<std::vector<char>> buffers;
    std::vector<WAVEHDR> headers;
    std::vector<std::pair<uint32_t, intptr_t>> messages;
    std::vector<WAVEHDR*> done;
    bool requeue = false;

  private:
    Bench& m_bench;
    WindowHandle m_window;
};

struct InputKind {
    const char* name;
    std::function<std::unique_ptr<Bench>()> make;
};

void PrintTo(const InputKind& kind, std::ostream* out) { *out << kind.name; }

class WaveInputContract : public testing::TestWithParam<InputKind> {
  protected:
    void SetUp() override {
        bench = GetParam().make();
        if (const std::string why = bench->unavailable(); !why.empty()) GTEST_SKIP() << why;
    }

    // A row that failed shows what the input told the event log meanwhile.
    void TearDown() override {
        if (!HasFailure()) return;
        for (const std::string& line : bench->lines()) std::cerr << "logged: " << line << '\n';
        if (const std::string log = bench->sourceLog(); !log.empty())
            std::cerr << "the source's log:\n" << log << '\n';
    }

    // Starts a ring queued again as it comes back; stalls its input once it flows.
    bool startRingAndStall(Take& take) {
        take.requeue = true;
        if (!take.start() || !waitUntil([&] { return take.done.size() >= 3; })) return false;
        bench->stall();
        return true;
    }

    std::string stalledLine() const { return "Capture stalled on " + bench->deviceName(); }
    std::string gapPattern() const {
        return "Capture gap on " + bench->deviceName() + ": about [0-9]+ ms of input lost";
    }

    std::unique_ptr<Bench> bench;
};

bool whole(const WAVEHDR& header) {
    return header.dwBytesRecorded == BufferBytes &&
           (header.dwFlags & (WHDR_DONE | WHDR_INQUEUE)) == WHDR_DONE;
}

TEST_P(WaveInputContract, BuffersComeBackInQueueOrderWholeAndAsOneRunOfTheInput) {
    Take take(*bench, 8);
    ASSERT_TRUE(take.start());
    ASSERT_TRUE(waitUntil([&] { return take.done.size() == 8; }));
    std::vector<int16_t> samples;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(take.done[i], &take.headers[i]);
        EXPECT_TRUE(whole(*take.done[i]));
        const auto* first = reinterpret_cast<const int16_t*>(take.done[i]->lpData);
        samples.insert(samples.end(), first, first + BufferBytes / 2);
    }
    EXPECT_EQ(breaksInSineOnceLoud(samples, bench->sineFrequency()), 0u);
    EXPECT_EQ(take.messages.front().first, MM_WIM_OPEN);
    EXPECT_TRUE(take.close());
    EXPECT_THAT(bench->lines(), IsEmpty());
}

TEST_P(WaveInputContract, StopReturnsThePartlyFilledBufferAndKeepsTheEmptyOnesQueued) {
    Take take(*bench, 8);
    ASSERT_TRUE(take.start());
    ASSERT_TRUE(waitUntil([&] { return !take.done.empty(); }));
    ASSERT_EQ(bench->input().stop(take.handle), MMSYSERR_NOERROR);
    QCoreApplication::sendPostedEvents();
    const size_t returned = take.done.size();
    ASSERT_GE(returned, 2u);
    ASSERT_LT(returned, 8u);
    for (size_t i = 0; i < returned; ++i) EXPECT_EQ(take.done[i], &take.headers[i]) << i;
    for (size_t i = 0; i + 1 < returned; ++i) EXPECT_TRUE(whole(take.headers[i])) << i;
    const WAVEHDR& part = take.headers[returned - 1];
    EXPECT_LT(part.dwBytesRecorded, BufferBytes);
    EXPECT_EQ(part.dwBytesRecorded % 4, 0u);
    EXPECT_EQ(part.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    for (size_t i = returned; i < 8; ++i) {
        EXPECT_EQ(take.headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE) << i;
        EXPECT_EQ(take.headers[i].dwBytesRecorded, 0u) << i;
    }
    EXPECT_EQ(bench->input().close(take.handle), WAVERR_STILLPLAYING);
    EXPECT_TRUE(take.close());
    EXPECT_EQ(take.done.size(), 8u);
}

TEST_P(WaveInputContract, ResetReturnsEveryQueuedBufferInOrder) {
    Take take(*bench, 4);
    ASSERT_TRUE(take.start());
    ASSERT_TRUE(waitUntil([&] { return !take.done.empty(); }));
    ASSERT_EQ(bench->input().reset(take.handle), MMSYSERR_NOERROR);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(take.done.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(take.done[i], &take.headers[i]) << i;
        EXPECT_EQ(take.headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << i;
    }
    // Whole buffers, at most one partly filled, then empty ones: one read
    // may bring several buffers' worth.
    EXPECT_TRUE(whole(take.headers[0]));
    size_t i = 1;
    while (i < 4 && whole(take.headers[i])) ++i;
    if (i < 4 && take.headers[i].dwBytesRecorded > 0) {
        EXPECT_EQ(take.headers[i].dwBytesRecorded % 4, 0u) << i;
        ++i;
    }
    for (; i < 4; ++i) EXPECT_EQ(take.headers[i].dwBytesRecorded, 0u) << i;
    EXPECT_TRUE(take.close());
}

TEST_P(WaveInputContract, AStallIsToldTheInputOpenedAgainAndItsGapLoggedOnce) {
    if (const std::string why = bench->cannotStall(); !why.empty()) GTEST_SKIP() << why;
    Take take(*bench, 6);
    ASSERT_TRUE(startRingAndStall(take));
    const bool stopped = waitUntil([&] { return !take.inputStates().empty(); });
    const std::vector<std::string> linesWhileAway = bench->lines();
    bench->resume();
    ASSERT_TRUE(stopped);
    EXPECT_THAT(linesWhileAway, ElementsAre(stalledLine()));
    ASSERT_TRUE(
        waitUntil([&] { return take.inputStates().size() == 2 && bench->lines().size() == 2; }));
    const size_t before = take.done.size();
    ASSERT_TRUE(waitUntil([&] { return take.done.size() >= before + 3; }));
    EXPECT_TRUE(take.close());
    EXPECT_THAT(take.inputStates(), ElementsAre(WIM_INPUT_STOPPED, WIM_INPUT_FLOWING));
    EXPECT_EQ(take.count(MM_WIM_ERROR), 0u);
    EXPECT_THAT(bench->lines(), ElementsAre(stalledLine(), MatchesRegex(gapPattern())));
}

TEST_P(WaveInputContract, AnInputAwayPastTheReconnectLimitIsLostWithOneError) {
    if (const std::string why = bench->cannotStall(); !why.empty()) GTEST_SKIP() << why;
    Take take(*bench, 6);
    ASSERT_TRUE(startRingAndStall(take));
    const bool lost = waitUntil([&] { return take.count(MM_WIM_ERROR) > 0; });
    bench->resume();
    ASSERT_TRUE(lost);
    EXPECT_TRUE(take.close());
    EXPECT_EQ(take.count(MM_WIM_ERROR), 1u);
    EXPECT_THAT(take.inputStates(), ElementsAre(WIM_INPUT_STOPPED));
    EXPECT_THAT(bench->lines(),
                ElementsAre(stalledLine(), "Capture device lost: " + bench->deviceName() +
                                               " (it stopped delivering input)"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WaveInputContract,
    testing::Values(InputKind{"FakeDevice", [] { return std::make_unique<FakeBench>(); }},
                    InputKind{"Alsa", [] { return std::make_unique<AlsaBench>(); }}),
    [](const testing::TestParamInfo<InputKind>& info) { return std::string(info.param.name); });

}  // namespace
