#include "platform/alsa/AlsaWaveInput.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "EventLoopWait.h"
#include "TempDir.h"
#include "capture/WaveInRecorder.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "platform/alsa/AlsaDeviceList.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// Reads that fail as overruns, taken one per read of the capture thread. The
// source below never overruns by itself; the recovery that follows is real.
std::atomic<int> overrunsToInject{0};
// Reads that brought input since the last injected overrun.
std::atomic<long> readsSinceOverrun{0};
// While set, every read fails as a device that went away does.
std::atomic<bool> deviceGone{false};
// While set, the device delivers nothing, as a stream a sound server stopped feeding.
std::atomic<bool> starved{false};
// While not negative, the frames still read before the device goes away: a
// read that would pass them returns only what is left, as ALSA does when a
// transfer stops part-way, and every read after it fails.
std::atomic<long> framesUntilLoss{-1};
// A device that delivers its first input this long after each start of it.
std::atomic<int> lateAfterStartMs{0};
// Starts of a device, and when the last one was.
std::atomic<int> deviceStarts{0};
std::atomic<int64_t> lastStartNs{0};
// While set, dropping a device's input waits, as the sound library does for a hung server.
std::atomic<bool> dropsHang{false};
// Opens refused, each with a message of the sound library, as a server that is not back yet.
std::atomic<int> opensToRefuse{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool late() {
    return lateAfterStartMs > 0 && steadyNs() - lastStartNs < int64_t{lateAfterStartMs} * 1000000;
}

extern "C" snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
    using Read = snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "snd_pcm_readi"));
    if (deviceGone) return -ENODEV;
    if (starved || late()) return -EAGAIN;
    int pending = overrunsToInject.load();
    while (pending > 0 && !overrunsToInject.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        readsSinceOverrun = 0;
        return -EPIPE;
    }
    const long left = framesUntilLoss.load();
    if (left == 0) return -ENODEV;
    const snd_pcm_sframes_t got =
        left < 0 ? real(pcm, buffer, size)
                 : real(pcm, buffer,
                        std::min<snd_pcm_uframes_t>(size, static_cast<snd_pcm_uframes_t>(left)));
    if (got > 0 && left >= 0) framesUntilLoss -= got;
    if (got > 0) ++readsSinceOverrun;
    return got;
}

// While set, the device's descriptors stay ready while it has nothing to
// deliver, as PipeWire's plugin keeps them until its next delivery.
std::atomic<bool> readyWithNothing{false};
std::atomic<long> eventQueries{0};

// A device with nothing to deliver wakes its reader now and then with no input.
extern "C" int snd_pcm_poll_descriptors_revents(snd_pcm_t* pcm, struct pollfd* fds,
                                                unsigned int count, unsigned short* revents) {
    using Revents = int (*)(snd_pcm_t*, struct pollfd*, unsigned int, unsigned short*);
    static const auto real =
        reinterpret_cast<Revents>(dlsym(RTLD_NEXT, "snd_pcm_poll_descriptors_revents"));
    ++eventQueries;
    if (!starved && !late()) return real(pcm, fds, count, revents);
    if (!readyWithNothing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    *revents = 0;
    return 0;
}

extern "C" int snd_pcm_start(snd_pcm_t* pcm) {
    using Start = int (*)(snd_pcm_t*);
    static const auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "snd_pcm_start"));
    // Not the plugin's own start of its slave.
    if (std::string(snd_pcm_name(pcm)) == "default") {
        ++deviceStarts;
        lastStartNs = steadyNs();
    }
    return real(pcm);
}

extern "C" int snd_pcm_drop(snd_pcm_t* pcm) {
    using Drop = int (*)(snd_pcm_t*);
    static const auto real = reinterpret_cast<Drop>(dlsym(RTLD_NEXT, "snd_pcm_drop"));
    while (dropsHang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return real(pcm);
}

extern "C" int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
    using Open = int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "snd_pcm_open"));
    int pending = opensToRefuse.load();
    while (pending > 0 && !opensToRefuse.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        snd_lib_error("pcm_test.c", 42, "test_connect", -ECONNREFUSED, "Unable to connect");
        return -ECONNREFUSED;
    }
    return real(pcm, name, stream, mode);
}

// The ALSA "default" PCM is redefined as a file plugin whose input is a raw
// file and whose slave is the null device: capture returns the file's bytes
// exactly, as fast as they are read. Each stereo frame holds its own index
// (left: low 16 bits, right: high 16 bits), so any slice tells where it came from.
namespace {

constexpr uint32_t FileFrames = 1323000;  // 30 s at 44100 Hz
constexpr uint32_t BufferBytes = 10240;

TempDir& folder() {
    static TempDir dir;
    return dir;
}

bool writeAlsaSetUp() {
    const std::string alsaConf = "/usr/share/alsa/alsa.conf";
    if (!std::filesystem::exists(alsaConf)) return false;
    std::ofstream raw(folder().file("in.raw"), std::ios::binary);
    for (uint32_t frame = 0; frame < FileFrames; ++frame) {
        const uint16_t halves[2] = {static_cast<uint16_t>(frame & 0xFFFF),
                                    static_cast<uint16_t>(frame >> 16)};
        raw.write(reinterpret_cast<const char*>(halves), sizeof halves);
    }
    std::ofstream conf(folder().file("asound.conf"));
    conf << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
         << "  infile \"" << folder().file("in.raw") << "\"\n  format \"raw\"\n}\n";
    setenv("ALSA_CONFIG_PATH", (alsaConf + ":" + folder().file("asound.conf")).c_str(), 1);
    return true;
}

WAVEFORMATEX pcm16(uint32_t rate, uint16_t channels) {
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<uint16_t>(channels * 2);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    return format;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return runEventsUntil(done, timeoutMs);
}

// Index of the first frame of a slice of the pattern, -1 when the slice is
// not one contiguous run of it.
int64_t firstFrameOf(const char* data, uint32_t bytes) {
    std::vector<uint16_t> halves(bytes / 2);
    std::memcpy(halves.data(), data, bytes);
    const int64_t first = halves[0] | (int64_t{halves[1]} << 16);
    for (size_t frame = 0; frame < halves.size() / 2; ++frame) {
        const int64_t index = halves[2 * frame] | (int64_t{halves[2 * frame + 1]} << 16);
        if (index != first + static_cast<int64_t>(frame)) return -1;
    }
    return first;
}

// Collects the notifications of one window.
class Collector : public NotifyWindow::Procedure {
  public:
    struct Message {
        uint32_t message;
        intptr_t lParam;
    };

    Collector() : window(NotifyWindow::create("WAVE_IN_WINDOW")) {
        NotifyWindow::find(window)->setProcedure(this);
    }
    ~Collector() { NotifyWindow::destroy(window); }

    intptr_t windowProc(NotifyWindow::Handle, uint32_t message, uintptr_t,
                        intptr_t lParam) override {
        messages.push_back({message, lParam});
        if (message == MM_WIM_DATA) done.push_back(reinterpret_cast<WAVEHDR*>(lParam));
        return 0;
    }

    NotifyWindow::Handle window;
    std::vector<Message> messages;
    std::vector<WAVEHDR*> done;
};

class AlsaWaveInputTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { alsaReady = writeAlsaSetUp(); }

    void SetUp() override {
        if (!alsaReady) GTEST_SKIP() << "no ALSA configuration to extend";
        HWAVEIN probe = 0;
        if (input.open(probe, WAVE_MAPPER, pcm16(44100, 2), 0) != MMSYSERR_NOERROR) {
            GTEST_SKIP() << "ALSA cannot open the file-plugin PCM";
        }
        input.close(probe);
    }

    void prepareRing(HWAVEIN handle, size_t count) {
        buffers.assign(count, std::vector<char>(BufferBytes));
        headers.assign(count, WAVEHDR{});
        for (size_t i = 0; i < count; ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = BufferBytes;
            headers[i].dwUser = i;
            ASSERT_EQ(input.prepareHeader(handle, headers[i]), MMSYSERR_NOERROR);
        }
    }

    static inline bool alsaReady = false;
    FakeEventLog log;
    AlsaDeviceList devices;
    // A device that stays away is given up after two seconds.
    AlsaWaveInput input{log, devices, std::chrono::seconds(2)};
    std::vector<std::vector<char>> buffers;
    std::vector<WAVEHDR> headers;
};

TEST_F(AlsaWaveInputTest, DefaultInputComesFirstAndNamesAreShort) {
    const int32_t count = input.getNumDevs();
    ASSERT_GE(count, 1);
    WAVEINCAPS caps;
    ASSERT_EQ(input.getDevCaps(0, caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Default input");
    for (int32_t device = 0; device < count; ++device) {
        ASSERT_EQ(input.getDevCaps(device, caps), MMSYSERR_NOERROR);
        EXPECT_GT(strnlen(caps.szPname, sizeof caps.szPname), 0u);
        EXPECT_LT(strnlen(caps.szPname, sizeof caps.szPname), sizeof caps.szPname);
    }
    EXPECT_EQ(input.getDevCaps(count, caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(input.getDevCaps(-1, caps), MMSYSERR_BADDEVICEID);
}

TEST_F(AlsaWaveInputTest, QueuedBuffersAreFilledInOrderWithTheExactInput) {
    Collector collector;
    HWAVEIN handle = 0;
    ASSERT_EQ(input.open(handle, WAVE_MAPPER, pcm16(44100, 2), collector.window), MMSYSERR_NOERROR);
    ASSERT_NE(handle, 0u);
    constexpr size_t Count = 20;  // more than the device's own buffer, across uneven periods
    prepareRing(handle, Count);
    for (WAVEHDR& header : headers) ASSERT_EQ(input.addBuffer(handle, header), MMSYSERR_NOERROR);
    ASSERT_EQ(input.start(handle), MMSYSERR_NOERROR);

    ASSERT_TRUE(waitUntil([&] { return collector.done.size() == Count; }));
    for (size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(collector.done[i], &headers[i]);
        EXPECT_EQ(headers[i].dwBytesRecorded, BufferBytes);
        EXPECT_EQ(headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(firstFrameOf(buffers[i].data(), BufferBytes),
                  static_cast<int64_t>(i * BufferBytes / 4));
    }
    EXPECT_EQ(collector.messages.front().message, MM_WIM_OPEN);

    EXPECT_EQ(input.reset(handle), MMSYSERR_NOERROR);
    for (WAVEHDR& header : headers)
        EXPECT_EQ(input.unprepareHeader(handle, header), MMSYSERR_NOERROR);
    EXPECT_EQ(input.close(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitUntil([&] { return collector.messages.back().message == MM_WIM_CLOSE; }));
    EXPECT_THAT(log.errors, IsEmpty());
}

TEST_F(AlsaWaveInputTest, QueueRulesAndResetGivingEveryBufferBack) {
    Collector collector;
    HWAVEIN handle = 0;
    ASSERT_EQ(input.open(handle, WAVE_MAPPER, pcm16(22050, 1), collector.window), MMSYSERR_NOERROR);
    prepareRing(handle, 3);
    WAVEHDR unprepared;
    char byte = 0;
    unprepared.lpData = &byte;
    unprepared.dwBufferLength = 1;
    EXPECT_EQ(input.addBuffer(handle, unprepared), WAVERR_UNPREPARED);
    for (WAVEHDR& header : headers) ASSERT_EQ(input.addBuffer(handle, header), MMSYSERR_NOERROR);
    EXPECT_EQ(input.addBuffer(handle, headers[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(input.unprepareHeader(handle, headers[1]), WAVERR_STILLPLAYING);
    EXPECT_EQ(input.close(handle), WAVERR_STILLPLAYING);

    EXPECT_EQ(input.reset(handle), MMSYSERR_NOERROR);
    for (const WAVEHDR& header : headers) {
        EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(header.dwBytesRecorded, 0u);
    }
    ASSERT_TRUE(waitUntil([&] { return collector.done.size() == 3; }));
    for (WAVEHDR& header : headers)
        EXPECT_EQ(input.unprepareHeader(handle, header), MMSYSERR_NOERROR);
    EXPECT_EQ(input.close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(input.start(handle), MMSYSERR_INVALHANDLE);
}

TEST_F(AlsaWaveInputTest, FormatsOtherThan16BitPcmAreRefused) {
    WAVEFORMATEX eightBit = pcm16(44100, 2);
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 2;
    eightBit.nAvgBytesPerSec = 88200;
    WAVEFORMATEX noChannels = pcm16(44100, 0);
    WAVEFORMATEX wrongTag = pcm16(44100, 2);
    wrongTag.wFormatTag = 2;
    for (const WAVEFORMATEX& format : {eightBit, noChannels, wrongTag}) {
        HWAVEIN handle = 99;
        EXPECT_EQ(input.open(handle, WAVE_MAPPER, format, 0), WAVERR_BADFORMAT);
        EXPECT_EQ(handle, 0u);
    }
    HWAVEIN handle = 99;
    EXPECT_EQ(input.open(handle, input.getNumDevs(), pcm16(44100, 2), 0), MMSYSERR_BADDEVICEID);
}

TEST_F(AlsaWaveInputTest, RecorderDeliversItsRingInOrderAndNothingAfterItsHandlerStops) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    std::vector<int64_t> firstFrames;
    recorder.setGotDataHandler([&](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        EXPECT_EQ(intBuffer.size(), 5120u);
        EXPECT_EQ(lngLen, 10240);
        firstFrames.push_back(firstFrameOf(reinterpret_cast<char*>(intBuffer.data()), 10240));
        if (firstFrames.size() == 12) {
            EXPECT_TRUE(recorder.StopRecord());
        }
    });

    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    ASSERT_TRUE(waitUntil([&] { return firstFrames.size() >= 12; }));
    EXPECT_FALSE(recorder.IsRecording());
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(firstFrames.size(), 12u);

    // The whole ring was queued right after the start: its five buffers hold
    // one run of the input. Later buffers follow whatever the source gave
    // while no buffer was queued, which an unpaced source does not bound.
    ASSERT_GE(firstFrames[0], 0);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(firstFrames[i], firstFrames[0] + int64_t{2560} * static_cast<int64_t>(i));
    EXPECT_THAT(boxes.texts(), IsEmpty());
    EXPECT_THAT(log.errors, IsEmpty());
}

TEST_F(AlsaWaveInputTest, AnOverrunIsLoggedAndTheRecordingGoesOnInWholeBuffers) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    std::vector<int32_t> lengths;
    std::vector<int64_t> firstFrames;
    recorder.setGotDataHandler([&](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        lengths.push_back(lngLen);
        firstFrames.push_back(firstFrameOf(reinterpret_cast<char*>(intBuffer.data()), 10240));
        if (lengths.size() == 3) overrunsToInject = 1;
        if (lengths.size() == 12) recorder.StopRecord();
    });

    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    ASSERT_TRUE(waitUntil([&] { return !recorder.IsRecording(); }));
    EXPECT_EQ(overrunsToInject, 0);
    EXPECT_THAT(
        log.errors,
        ElementsAre(MatchesRegex("Capture overrun on default: about [0-9]+ ms of input lost")));
    EXPECT_THAT(lengths, testing::Each(10240));
    // Input on both sides of the overrun arrives in runs of the source.
    for (int64_t first : firstFrames) EXPECT_GE(first, 0);
    EXPECT_THAT(boxes.texts(), IsEmpty());
}

TEST_F(AlsaWaveInputTest, ADeviceThatGoesAwayIsLoggedAsLostAndEndsTheRecording) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    int buffers = 0;
    recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
        if (++buffers == 3) deviceGone = true;
    });
    bool failed = false;
    recorder.setCaptureFailedHandler([&] {
        failed = true;
        recorder.StopRecord();
    });
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    const bool ended = waitUntil([&] { return failed; });
    deviceGone = false;
    ASSERT_TRUE(ended);
    recorder.StopRecord();
    EXPECT_THAT(log.errors,
                ElementsAre("Capture interrupted on default (No such device); opening it again",
                            "Capture device lost: default (No such device)"));
    EXPECT_THAT(boxes.texts(), IsEmpty());
}

// The device fails part-way through the fourth buffer: the three full
// buffers and the part of the fourth already read reach the recorder, in
// order, before the failure ends the recording.
TEST_F(AlsaWaveInputTest, ADeviceLostInTheMiddleOfABufferKeepsWhatWasRead) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    std::vector<int32_t> lengths;
    std::vector<char> received;
    recorder.setGotDataHandler([&](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        lengths.push_back(lngLen);
        const char* data = reinterpret_cast<const char*>(intBuffer.data());
        received.insert(received.end(), data, data + lngLen);
    });
    bool failed = false;
    recorder.setCaptureFailedHandler([&] {
        failed = true;
        recorder.StopRecord();
    });
    constexpr long PartFrames = 1000;
    framesUntilLoss = 3 * (BufferBytes / 4) + PartFrames;
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    const bool ended = waitUntil([&] { return failed; });
    framesUntilLoss = -1;
    ASSERT_TRUE(ended);
    waitUntil([] { return false; }, 100);

    EXPECT_THAT(lengths, ElementsAre(10240, 10240, 10240, PartFrames * 4));
    ASSERT_EQ(received.size(), 3 * BufferBytes + PartFrames * 4);
    EXPECT_GE(firstFrameOf(received.data(), static_cast<uint32_t>(received.size())), 0)
        << "the input arrived as one unbroken run";
    EXPECT_THAT(log.errors,
                ElementsAre("Capture interrupted on default (No such device); opening it again",
                            "Capture device lost: default (No such device)"));
    EXPECT_THAT(boxes.texts(), IsEmpty());
    EXPECT_FALSE(recorder.IsRecording());
}

// A device that overruns now and then (a loaded machine) is still there:
// each overrun follows real input, so each is logged and the recording goes on.
TEST_F(AlsaWaveInputTest, OverrunsBetweenRealReadsKeepTheRecordingGoing) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    int buffers = 0;
    int injected = 0;
    recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
        ++buffers;
        // The next overrun only once the last was taken and input was read after
        // it: a buffer filled before it may still be on its way to this thread.
        if (injected < 8 && overrunsToInject == 0 && readsSinceOverrun > 0) {
            overrunsToInject = 1;
            ++injected;
        }
        if (injected == 8 && overrunsToInject == 0) recorder.StopRecord();
    });
    bool failed = false;
    recorder.setCaptureFailedHandler([&] { failed = true; });
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    const bool ended = waitUntil([&] { return !recorder.IsRecording() || failed; }, 20000);
    overrunsToInject = 0;
    recorder.StopRecord();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(failed);
    EXPECT_EQ(log.errors.size(), 8u);
    EXPECT_THAT(
        log.errors,
        testing::Each(MatchesRegex("Capture overrun on default: about [0-9]+ ms of input lost")));
}

// Input that stops (a stalled stream, a device that fails) and comes back
// within the reconnect limit: the device is opened again once, the recording
// goes on, the outage and its gap are logged and the window is told both
// ends of it. A device that delivers its first input only some time after
// each start is opened again once all the same.
TEST_F(AlsaWaveInputTest, InputThatStopsAndComesBackKeepsTheRecordingGoing) {
    struct Case {
        std::atomic<bool>* fault;
        const char* stopLine;
        int lateMs;
    };
    for (const Case& c :
         {Case{&starved, "Capture stalled on default", 0},
          Case{&deviceGone, "Capture interrupted on default (No such device); opening it again", 0},
          Case{&starved, "Capture stalled on default", 300}}) {
        SCOPED_TRACE(std::string(c.stopLine) + ", first input " + std::to_string(c.lateMs) +
                     " ms after each start");
        log.errors.clear();
        deviceStarts = 0;
        lateAfterStartMs = c.lateMs;
        FakeMixer mixer;
        FakeMessageBox boxes;
        WaveInRecorder recorder(input, mixer, boxes, log);
        std::vector<bool> flow;
        recorder.setInputFlowHandler([&](bool flowing) { flow.push_back(flowing); });
        int buffers = 0;
        recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
            if (++buffers == 3) *c.fault = true;
            // Once the window was told the input flows again.
            if (buffers >= 12 && flow.size() == 2) recorder.StopRecord();
        });
        bool failed = false;
        recorder.setCaptureFailedHandler([&] { failed = true; });
        ASSERT_TRUE(recorder.StartRecord(44100, 2));
        // The stop is logged and told while the device is still away; then it comes back.
        const bool told = waitUntil([&] { return !log.errors.empty() && !flow.empty(); }, 15000);
        *c.fault = false;
        ASSERT_TRUE(told);
        EXPECT_EQ(log.errors[0], c.stopLine);
        EXPECT_THAT(flow, ElementsAre(false));
        const bool ended = waitUntil([&] { return !recorder.IsRecording() || failed; }, 15000);
        recorder.StopRecord();
        lateAfterStartMs = 0;
        ASSERT_TRUE(ended);
        EXPECT_FALSE(failed);
        EXPECT_GE(buffers, 12);
        EXPECT_EQ(deviceStarts, 2) << "the first start and one after the outage";
        EXPECT_THAT(
            log.errors,
            ElementsAre(c.stopLine,
                        MatchesRegex("Capture gap on default: about [0-9]+ ms of input lost")));
        EXPECT_THAT(flow, ElementsAre(false, true));
        EXPECT_THAT(boxes.texts(), IsEmpty());
    }
}

// A device whose descriptors stay ready with nothing to read is asked about
// them about once a period (11.6 ms), not as fast as the thread can poll.
TEST_F(AlsaWaveInputTest, ADeviceReadyWithNothingToReadDoesNotKeepTheThreadBusy) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    QElapsedTimer starving;
    long queriesBefore = 0;
    int buffers = 0;
    recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
        if (++buffers != 3) return;
        readyWithNothing = true;
        starved = true;
        queriesBefore = eventQueries;
        starving.start();
    });
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    // Until the stall is noticed, four seconds on.
    const bool stalled = waitUntil([&] { return !log.errors.empty(); }, 15000);
    const long queries = eventQueries - queriesBefore;
    const int64_t starvedMs = starving.elapsed();
    starved = false;
    readyWithNothing = false;
    recorder.StopRecord();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(log.errors[0], "Capture stalled on default");
    EXPECT_LT(queries, 2 * starvedMs / 11) << queries << " in " << starvedMs << " ms";
}

// The sound library holds the capture thread in a call (a sound server that
// hangs): the device is lost when the outage reaches the reconnect limit, and
// a stop during the hang ends the recording at once with the input lost up
// to the stop logged. The capture is abandoned to the call without harm.
TEST_F(AlsaWaveInputTest, ACallThatHangsIsAbandonedWithinTheLimits) {
    for (const bool userStops : {false, true}) {
        SCOPED_TRACE(userStops ? "stopped during the hang" : "left to the reconnect limit");
        log.errors.clear();
        FakeMixer mixer;
        FakeMessageBox boxes;
        WaveInRecorder recorder(input, mixer, boxes, log);
        int buffers = 0;
        recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
            if (++buffers == 3) {
                dropsHang = true;
                starved = true;
            }
        });
        bool failed = false;
        recorder.setCaptureFailedHandler([&] {
            failed = true;
            recorder.StopRecord();
        });
        ASSERT_TRUE(recorder.StartRecord(44100, 2));
        const bool stalled = waitUntil([&] { return !log.errors.empty(); }, 15000);
        QElapsedTimer sinceStall;
        sinceStall.start();
        if (stalled && userStops) {
            waitUntil([] { return false; }, 1500);  // the thread is held a while
            sinceStall.restart();
            recorder.StopRecord();
        }
        const bool ended = waitUntil([&] { return !recorder.IsRecording(); }, 10000);
        const int64_t endedMs = sinceStall.elapsed();
        starved = false;
        dropsHang = false;
        ASSERT_TRUE(stalled);
        ASSERT_TRUE(ended);
        EXPECT_EQ(failed, !userStops);
        if (userStops) {
            EXPECT_LT(endedMs, 500) << "the stop waited for the held thread";
            EXPECT_THAT(
                log.errors,
                ElementsAre("Capture stalled on default",
                            MatchesRegex("Capture gap on default: about [0-9]+ ms of input "
                                         "lost"),
                            "Capture from default does not answer; the device is abandoned"));
        } else {
            // The limit is two seconds.
            EXPECT_LT(endedMs, 3000);
            EXPECT_THAT(log.errors,
                        ElementsAre("Capture stalled on default",
                                    "Capture device lost: default (it stopped delivering input)"));
        }
        EXPECT_THAT(boxes.texts(), IsEmpty());
    }
}

// The sound library's own messages during an outage (one at every try to open
// the device again) reach the event log once, not standard error.
TEST_F(AlsaWaveInputTest, TheSoundLibrarysMessagesOfAnOutageAreLoggedOnce) {
    FakeMixer mixer;
    FakeMessageBox boxes;
    WaveInRecorder recorder(input, mixer, boxes, log);
    std::vector<bool> flow;
    recorder.setInputFlowHandler([&](bool flowing) { flow.push_back(flowing); });
    int buffers = 0;
    recorder.setGotDataHandler([&](std::vector<int16_t>&, int32_t&) {
        if (++buffers == 3) {
            opensToRefuse = 4;
            deviceGone = true;
        }
        if (buffers >= 12 && flow.size() == 2) recorder.StopRecord();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    const bool interrupted = waitUntil([&] { return !flow.empty(); }, 15000);
    deviceGone = false;
    const bool ended = waitUntil([&] { return !recorder.IsRecording(); }, 15000);
    recorder.StopRecord();
    // A message raised on this thread, twice, is logged once.
    HWAVEIN handle = 0;
    opensToRefuse = 2;
    EXPECT_NE(input.open(handle, WAVE_MAPPER, pcm16(44100, 2), 0), MMSYSERR_NOERROR);
    EXPECT_NE(input.open(handle, WAVE_MAPPER, pcm16(44100, 2), 0), MMSYSERR_NOERROR);
    const std::string standardError = testing::internal::GetCapturedStderr();
    opensToRefuse = 0;
    ASSERT_TRUE(interrupted);
    ASSERT_TRUE(ended);
    const std::string message =
        "ALSA lib pcm_test.c:42:(test_connect) Unable to connect: Connection refused";
    EXPECT_THAT(
        log.errors,
        ElementsAre("Capture interrupted on default (No such device); opening it again", message,
                    MatchesRegex("Capture gap on default: about [0-9]+ ms of input lost"),
                    message));
    EXPECT_EQ(standardError, "");
}

}  // namespace
