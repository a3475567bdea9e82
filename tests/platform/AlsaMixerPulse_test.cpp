// The ALSA mixer of the default input on a sound-server desktop: a private
// PulseAudio server with a sine source, reached through ALSA's pulse plugin.
// ALSA reads its configuration once per process, and the pulse plugin is
// configured only when the server runs at that moment, so the server starts
// before anything in this program touches ALSA.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "TempDir.h"
#include "capture/WaveInRecorder.h"
#include "platform/AlsaMixer.h"
#include "platform/AlsaWaveInput.h"
#include "platform/FakeEventLog.h"
#include "platform/FakeMessageBox.h"

namespace {

// The shell sends error output into the same pipe, so messages from a failed command are part of
// the text. If the pipe cannot be opened the result is empty.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// The first raw value pactl prints for the volume of a source or sink ("mono: 30000 / 46% ...").
long volumeOf(const std::string& what) {
    const std::string text = output("pactl get-" + what + "-volume @DEFAULT_" +
                                    (what == "source" ? "SOURCE" : "SINK") + "@");
    std::smatch match;
    // Takes the digits between a colon and " /", which is the raw value and not the percentage
    // after it. Without a match the result is -1, which equals no volume expected in these tests.
    if (!std::regex_search(text, match, std::regex(R"(:\s*(\d+) /)"))) return -1;
    return std::stol(match[1]);
}

// Tries 50 times with 50 ms between, so it waits about 2.5 seconds plus the time the condition
// itself takes, then checks one last time.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 50; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// One server serves the whole suite, while the recorder and mixer are built anew for each test.
// gtest runs SetUpTestSuite before it constructs the first fixture, which keeps the server ahead
// of the ALSA objects.
class PulseMixerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without both programs ready stays false and SetUp skips each test. The folder pointer
        // stays null and the process id -1, which the teardown copes with.
        if (std::system("command -v pulseaudio >/dev/null && command -v pactl >/dev/null") != 0)
            return;
        dir = new TempDir;
        const std::string runtime = dir->file("xdg");
        const std::string home = dir->file("home");
        mkdir(runtime.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        // Set before the fork, so the server, the pactl commands and ALSA in this process all use
        // the same private folders. Clearing PULSE_SERVER keeps clients from being sent to another
        // server.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("PULSE_SERVER");
        const std::string script = dir->file("pulse.pa");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before the server reads it.
        std::ofstream(script) << "load-module module-native-protocol-unix\n"
                                 "load-module module-null-sink sink_name=nullsink\n"
                                 "load-module module-sine-source source_name=sine rate=44100\n"
                                 "set-default-source sine\n"
                                 "set-default-sink nullsink\n";
        server = fork();
        if (server == 0) {
            const int log = ::open(dir->file("pulse.log").c_str(), O_WRONLY | O_CREAT, 0600);
            dup2(log, 1);
            dup2(log, 2);
            // Staying in the foreground keeps the server under the forked process id, which the
            // teardown signals and waits for. The idle setting stops it from exiting while no
            // client is connected.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--disallow-exit", "--use-pid-file=no", "-F", script.c_str(), nullptr);
            // Reached only if the program could not be started. _exit leaves the child without
            // running the exit handlers or flushing the buffers copied from the test process.
            _exit(127);
        }
        // The fork returns before the server accepts clients, so pactl is polled until it gets an
        // answer.
        ready =
            server > 0 && eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; });
    }

    static void TearDownTestSuite() {
        if (server > 0) {
            kill(server, SIGTERM);
            // Waits for the server to end before its folder is deleted.
            waitpid(server, nullptr, 0);
        }
        delete dir;
    }

    void SetUp() override {
        if (!ready) GTEST_SKIP() << "no PulseAudio server could be started";
        ASSERT_GE(recorder.DeviceCount(), 1);
        ASSERT_EQ(recorder.DeviceName(0), "Default input");
        ASSERT_TRUE(recorder.SelectDevice(0));
    }

    static inline TempDir* dir = nullptr;
    static inline pid_t server = -1;
    static inline bool ready = false;

    // The order matters: members are built from top to bottom and destroyed in reverse, and the
    // recorder refers to the four above it.
    FakeEventLog log;
    FakeMessageBox boxes;
    AlsaWaveInput input{log};
    AlsaMixer mixer;
    WaveInRecorder recorder{input, mixer, boxes, log};
};

TEST_F(PulseMixerTest, TheServersCaptureControlIsTheOnlyLineAndSelected) {
    EXPECT_EQ(recorder.MixerLineCount(), 1);
    EXPECT_EQ(recorder.MixerLineName(0), "Capture");
    // An index past the last line gives an empty name, not an error.
    EXPECT_EQ(recorder.MixerLineName(1), "");
    EXPECT_EQ(recorder.SelectedMixerLine(), 0);
    EXPECT_EQ(recorder.MixerLineType(-1),
              static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED));
}

TEST_F(PulseMixerTest, SelectingTheLineTurnsTheSourcesCaptureOn) {
    // Muted first, so that selecting the line has something to change.
    ASSERT_EQ(std::system("pactl set-source-mute @DEFAULT_SOURCE@ 1"), 0);
    EXPECT_TRUE(recorder.SelectMixerLine(0));
    EXPECT_NE(output("pactl get-source-mute @DEFAULT_SOURCE@").find("no"), std::string::npos);
    EXPECT_EQ(recorder.SelectedMixerLine(), 0);
}

TEST_F(PulseMixerTest, TheLineVolumeIsTheSourceVolumeOverItsFullRange) {
    // The server's range is 0..65536; the line's is 0..65535.
    const struct {
        int32_t volume;
        long server;
    } cases[] = {{30000, 30000}, {65535, 65536}, {0, 0}, {32767, 32767}};
    // The values fit rounding to the nearest in both directions. 32767 * 65536 / 65535 is just
    // under 32767.5 and becomes 32767; on the way back 30000 * 65535 / 65536 is 29999.54 and must
    // read as 30000, which cutting off would miss.
    for (const auto& c : cases) {
        recorder.setMixerLineVolume(c.volume);
        EXPECT_EQ(volumeOf("source"), c.server) << c.volume;
        EXPECT_EQ(recorder.MixerLineVolume(), c.volume);
    }
}

TEST_F(PulseMixerTest, AVolumeSetByAnotherProgramIsSeen) {
    // A known starting value, so that a stale reading would show as 1000.
    recorder.setMixerLineVolume(1000);
    ASSERT_EQ(recorder.MixerLineVolume(), 1000);
    ASSERT_EQ(std::system("pactl set-source-volume @DEFAULT_SOURCE@ 50000"), 0);
    // 50000 * 65535 / 65536 is 49999.24, hence 49999. Polled because the change comes from another
    // process.
    EXPECT_TRUE(eventually([this] { return recorder.MixerLineVolume() == 49999; }))
        << recorder.MixerLineVolume();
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
    MIXERLINECONTROLS controls{sizeof controls, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, 1,
                               sizeof volume,   &volume};
    ASSERT_EQ(mixer.getLineControls(handle, controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    // One value for each of the two channels. The details below pass the channel count 2, no
    // multiple items, and 4 bytes as the size of one value.
    MIXERCONTROLDETAILS_UNSIGNED values[2] = {{20000}, {20000}};
    MIXERCONTROLDETAILS details{sizeof details, volume.dwControlID, 2, 0, 4, values};
    ASSERT_EQ(mixer.setControlDetails(handle, details, MIXER_SETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(volumeOf("sink"), 20000);

    // Cleared so that nothing from the playback query carries over into the search by component
    // type.
    line = MIXERLINE{};
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixer.getLineInfo(handle, line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
    EXPECT_EQ(line.dwDestination, 1u);
    EXPECT_EQ(line.cConnections, 1u);
    MIXERCONTROL mux;
    controls = {sizeof controls, line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, 1, sizeof mux, &mux};
    ASSERT_EQ(mixer.getLineControls(handle, controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    // The mux has one item for each source connected to the line, here the single capture control.
    EXPECT_EQ(mux.cMultipleItems, 1u);
    // Switches the only item off. The mux refuses a choice that would leave no source selected.
    MIXERCONTROLDETAILS_BOOLEAN none[1] = {{0}};
    details = {sizeof details, mux.dwControlID, 1, 1, 4, none};
    EXPECT_EQ(mixer.setControlDetails(handle, details, MIXER_SETCONTROLDETAILSF_VALUE),
              MIXERR_INVALVALUE);
    EXPECT_EQ(mixer.close(handle), MMSYSERR_NOERROR);
}

}  // namespace
