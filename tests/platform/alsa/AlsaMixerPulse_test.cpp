// The ALSA mixer of the default input on a sound-server desktop: a private
// server with a sine source, reached through ALSA's plugin for that server
// (PulseAudio, or PipeWire when QUILLET_SOUND_SERVER says so).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "AlsaForm1Harness.h"
#include "AlsaRecorderStack.h"
#include "SoundServer.h"

namespace {

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 50; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// The server is shared by the whole suite, while the recorder stack, being a base class, is built
// anew for each test. Mute and volume set on the server therefore carry over into the next test.
class PulseMixerTest : public testing::Test, protected AlsaRecorderStack {
  protected:
    // The static pointer takes ownership here, and TearDownTestSuite deletes it. The server starts
    // before the first fixture is constructed, so a recorder stack never comes up ahead of it.
    static void SetUpTestSuite() { server = SoundServer::fromEnvironment(440).release(); }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
        // rely on device 0 being selected.
        if (!server->ready())
            GTEST_SKIP() << "no " << server->name() << " server could be started\n"
                         << server->log();
        ASSERT_GE(recorder.DeviceCount(), 1);
        ASSERT_EQ(recorder.DeviceName(0), "Default input");
        ASSERT_TRUE(recorder.SelectDevice(0));
    }

    static inline SoundServer* server = nullptr;
};

TEST_F(PulseMixerTest, TheServersCaptureControlIsTheOnlyLineAndSelected) {
    EXPECT_EQ(recorder.MixerLineCount(), 1);
    EXPECT_EQ(recorder.MixerLineName(0), "Capture");
    // One past the last line gives an empty name, and index -1 below gives the undefined type.
    EXPECT_EQ(recorder.MixerLineName(1), "");
    EXPECT_EQ(recorder.SelectedMixerLine(), 0);
    EXPECT_EQ(recorder.MixerLineType(-1),
              static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED));
}

// The window's start-up leaves a muted, boosted source as it was.
TEST_F(PulseMixerTest, ReselectingTheLineAndWritingBackItsVolumeChangeNothing) {
    ASSERT_TRUE(server->setSourceMute(true));
    // 98304 is 1.5 times 65536, the server's full volume. The line cannot show more than 65535, so
    // the boost can only be seen by asking the server.
    ASSERT_TRUE(server->setSourceVolume(98304));
    ASSERT_TRUE(eventually(
        [this] { return server->sourceMuted() && recorder.MixerLineVolume() == 65535; }));
    const long boosted = server->sourceVolume();
    EXPECT_GT(boosted, 65536);
    {
        // The window lives in its own scope, so the checks below also cover whatever its
        // destruction does to the source.
        AlsaForm1Harness window;
        window.load();
    }
    EXPECT_TRUE(server->sourceMuted());
    EXPECT_EQ(server->sourceVolume(), boosted);
    // The next test gets the same server, so the mute must not outlive this one.
    ASSERT_TRUE(server->setSourceMute(false));
}

// A source the user muted and boosted to 150 % reads as muted, records
// silence, and is left muted at 150 % by the recording.
TEST_F(PulseMixerTest, AMutedBoostedSourceRecordsSilenceAndStaysAsItWas) {
    ASSERT_TRUE(server->setSourceMute(true));
    ASSERT_TRUE(server->setSourceVolume(98304));
    ASSERT_TRUE(eventually(
        [this] { return server->sourceMuted() && recorder.MixerLineVolume() == 65535; }));
    const long boosted = server->sourceVolume();
    EXPECT_TRUE(recorder.MixerLineMuted());
    std::vector<int16_t> samples;
    recorder.setGotDataHandler([&](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        // lngLen counts bytes and each sample takes two, hence the halving. Recording stops at
        // 88200 samples, one second of stereo at 44100 Hz.
        samples.insert(samples.end(), intBuffer.begin(), intBuffer.begin() + lngLen / 2);
        if (samples.size() >= 44100 * 2) recorder.StopRecord();
    });
    ASSERT_TRUE(recorder.StartRecord(44100, 2));
    QElapsedTimer waited;
    waited.start();
    // Events have to be processed for the recording to advance; the 30 second limit ends the wait
    // if too little data arrives.
    while (recorder.IsRecording() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    recorder.StopRecord();
    // Both values are taken before the unmute below, which would otherwise hide what the recording
    // left behind.
    const bool muted = server->sourceMuted();
    const long volume = server->sourceVolume();
    ASSERT_TRUE(server->setSourceMute(false));
    // all_of is true for an empty range, so the silence check means something only together with
    // this count.
    EXPECT_GE(samples.size(), 44100u * 2);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(muted);
    EXPECT_EQ(volume, boosted);
    EXPECT_TRUE(eventually([this] { return !recorder.MixerLineMuted(); }));
}

TEST_F(PulseMixerTest, TheLineVolumeIsTheSourceVolumeOverItsFullRange) {
    // The server's range is 0..65536; the line's is 0..65535.
    const struct {
        int32_t volume;
        // Scaling by 65536/65535 turns 65535 into 65536, while 32767 becomes 32767.49999 and stays
        // 32767. Neighbouring cases differ, so the wait cannot succeed on the value left by the
        // one before.
        long server;
    } cases[] = {{30000, 30000}, {65535, 65536}, {0, 0}, {32767, 32767}};
    for (const auto& c : cases) {
        recorder.setMixerLineVolume(c.volume);
        EXPECT_TRUE(eventually([&] { return server->sourceVolume() == c.server; }))
            << c.volume << " reached the server as " << server->sourceVolume();
        EXPECT_EQ(recorder.MixerLineVolume(), c.volume);
    }
}

TEST_F(PulseMixerTest, AVolumeSetByAnotherProgramIsSeen) {
    recorder.setMixerLineVolume(1000);
    ASSERT_EQ(recorder.MixerLineVolume(), 1000);
    ASSERT_TRUE(server->setSourceVolume(50000));
    // 50000 * 65535 / 65536 is 49999.24, which the line shows as 49999.
    EXPECT_TRUE(eventually([this] { return recorder.MixerLineVolume() == 49999; }))
        << recorder.MixerLineVolume();
}

TEST_F(PulseMixerTest, WritingBackTheVolumeJustReadLeavesTheServersVolumeAlone) {
    recorder.setMixerLineVolume(1000);
    ASSERT_TRUE(server->setSourceVolume(50000));
    // Waits until the recorder no longer reports its own 1000, so the window starts from the other
    // program's volume.
    ASSERT_TRUE(eventually([this] { return recorder.MixerLineVolume() != 1000; }));
    const long before = server->sourceVolume();
    {
        AlsaForm1Harness window;
        window.load();
    }
    // A write could reach the server late, and polling for an unchanged value would succeed at
    // once, so a fixed pause comes before the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->sourceVolume(), before);
}

// The display timer polls the mixer on every tick: once its events are taken
// in, the server's control device is quiet until the server changes again,
// so an idle window reads nothing.
TEST_F(PulseMixerTest, TheMixerIsQuietOnceItsEventsAreTakenIn) {
    // Settled means three calls in a row without a change. On a change it reads the volume to take
    // the news in and reports false, so eventually() tries again after its pause.
    const auto settled = [this] {
        for (int i = 0; i < 3; ++i) {
            if (recorder.MixerChanged()) {
                recorder.MixerLineVolume();
                return false;
            }
        }
        return true;
    };
    // Events left from set-up are used up first; otherwise the change expected below could be an
    // old one.
    ASSERT_TRUE(eventually(settled));
    ASSERT_TRUE(server->setSourceVolume(40000));
    EXPECT_TRUE(eventually([this] { return recorder.MixerChanged(); }));
    EXPECT_TRUE(eventually([this] { return recorder.MixerLineVolume() == 39999; }))
        << recorder.MixerLineVolume();
    EXPECT_TRUE(eventually(settled));
}

TEST_F(PulseMixerTest, PlaybackIsDestinationZeroAndRecordingDestinationOne) {
    HMIXER handle = 0;
    ASSERT_EQ(mixer.open(handle, WAVE_MAPPER), MMSYSERR_NOERROR);
    MIXERCAPS caps;
    ASSERT_EQ(mixer.getDevCaps(handle, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 2u);

    MIXERLINE line;
    line.dwDestination = 0;
    ASSERT_EQ(mixer.getLineInfo(handle, line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_STREQ(line.szName, "Master");
    EXPECT_EQ(line.cChannels, 2u);
    MIXERCONTROL volume;
    // The query asks for one control by type, and the mixer fills in volume through the pointer.
    // Its dwControlID is what the write below addresses.
    MIXERLINECONTROLS controls{sizeof controls, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, 1,
                               sizeof volume,   &volume};
    ASSERT_EQ(mixer.getLineControls(handle, controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    MIXERCONTROLDETAILS_UNSIGNED values[2] = {{20000}, {20000}};
    // Two channels, no multiple items, and 4 bytes for each value.
    MIXERCONTROLDETAILS details{sizeof details, volume.dwControlID, 2, 0, 4, values};
    ASSERT_EQ(mixer.setControlDetails(handle, details, MIXER_SETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_TRUE(eventually([] { return server->sinkVolume() == 20000; })) << server->sinkVolume();

    // Clears the fields of the playback query, so the destination index checked below comes from
    // the lookup by component type.
    line = MIXERLINE{};
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixer.getLineInfo(handle, line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
    EXPECT_EQ(line.dwDestination, 1u);
    EXPECT_EQ(line.cConnections, 1u);
    MIXERCONTROL mux;
    controls = {sizeof controls, line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, 1, sizeof mux, &mux};
    ASSERT_EQ(mixer.getLineControls(handle, controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(mux.cMultipleItems, 1u);
    // A mux takes one boolean per item. With a single item, a lone zero would leave no source
    // selected, and the mixer must refuse that with MIXERR_INVALVALUE.
    MIXERCONTROLDETAILS_BOOLEAN none[1] = {{0}};
    details = {sizeof details, mux.dwControlID, 1, 1, 4, none};
    EXPECT_EQ(mixer.setControlDetails(handle, details, MIXER_SETCONTROLDETAILSF_VALUE),
              MIXERR_INVALVALUE);
    EXPECT_EQ(mixer.close(handle), MMSYSERR_NOERROR);
}

}  // namespace
