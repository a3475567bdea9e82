/*
 * Runs a private PipeWire server with WirePlumber, and reads and changes its state through their
 * command-line tools. The constructor brings the parts up in order, waiting for each to answer
 * before the next step, and reaches setReady(true) only when all of them have; each early return
 * skips it. The getters search the text that pw-cli prints, so they depend on its layout.
 */
#include "PipeWireServer.h"

#include <glob.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace {

const std::string kSupportDir = QUILLET_TEST_SUPPORT_DIR;

// A node's first channel volume (linear) as its Props list it; -1 when missing.
double channelVolume(const std::string& node) {
    const std::string text = commandOutput("pw-cli enum-params " + node + " Props");
    std::smatch match;
    // The bracketed class also matches line ends, which a dot would not, and the lazy repeat stops
    // at the first Float after the key, which is the first channel's.
    if (!std::regex_search(text, match, std::regex(R"(channelVolumes[\s\S]*?Float ([0-9.]+))")))
        return -1;
    return std::stod(match[1]);
}

long controlSteps(double linear) {
    return linear < 0 ? -1 : std::lround(std::cbrt(linear) * 65536);
}

}  // namespace

std::string PipeWireServer::alsaPluginDir() {
    std::vector<std::string> dirs;
    glob_t found{};
    if (glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            dirs.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path());
    }
    globfree(&found);
    dirs.push_back("/usr/local/lib/quillet-tests/pipewire-alsa");
    // The machine's own folders come first, so the unpacked copy is used only when none of them
    // has both libraries; the ALSA definitions name the two from one folder.
    for (const std::string& dir : dirs) {
        if (access((dir + "/libasound_module_pcm_pipewire.so").c_str(), R_OK) == 0 &&
            access((dir + "/libasound_module_ctl_pipewire.so").c_str(), R_OK) == 0)
            return dir;
    }
    return "";
}

PipeWireServer::PipeWireServer() {
    const std::string plugins = alsaPluginDir();
    if (plugins.empty() ||
        std::system("{ command -v pipewire && command -v wireplumber && command -v pw-cli && "
                    "command -v pw-metadata && command -v wpctl; } >/dev/null") != 0)
        return;
    // WirePlumber looks for its configuration here, so the copy must be in place before it is
    // spawned. XDG_CONFIG_HOME must be set by then, as a std::string cannot be made from a null
    // pointer.
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/wireplumber";
    std::filesystem::create_directories(config);
    std::filesystem::copy(kSupportDir + "/pipewire/wireplumber", config,
                          std::filesystem::copy_options::recursive);
    if (spawn({"pipewire", "-c", kSupportDir + "/pipewire/pipewire.conf"}, "pipewire.log") <= 0 ||
        !eventually("pw-cli info 0"))
        return;
    // The session manager links streams to the default nodes it chooses.
    if (spawn({"wireplumber"}, "wireplumber.log") <= 0 ||
        !eventually("pw-metadata 0 default.audio.source | grep -q '\"sine\"'") ||
        !eventually("pw-metadata 0 default.audio.sink | grep -q '\"nullsink\"'"))
        return;
    useAlsaDefinitions("pcm_type.pipewire { lib \"" + plugins +
                       "/libasound_module_pcm_pipewire.so\" }\n" + "ctl_type.pipewire { lib \"" +
                       plugins + "/libasound_module_ctl_pipewire.so\" }\n" +
                       "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }\n"
                       "ctl.!default { type pipewire }\n");
    setReady(true);
}

long PipeWireServer::sourceVolume() const { return controlSteps(channelVolume("sine")); }

long PipeWireServer::sinkVolume() const { return controlSteps(channelVolume("nullsink")); }

// Takes control steps, as sourceVolume() gives them: 32768 is sent as 0.5, which the server holds
// as 0.125 and which reads back as 32768.
bool PipeWireServer::setSourceVolume(long volume) {
    // wpctl takes the cube-root scale desktop volume controls show.
    return std::system(("wpctl set-volume @DEFAULT_AUDIO_SOURCE@ " +
                        std::to_string(static_cast<double>(volume) / 65536))
                           .c_str()) == 0;
}

bool PipeWireServer::setSourceMute(bool mute) {
    return std::system(mute ? "wpctl set-mute @DEFAULT_AUDIO_SOURCE@ 1"
                            : "wpctl set-mute @DEFAULT_AUDIO_SOURCE@ 0") == 0;
}

// Text that does not match counts as not muted, so false alone does not show that the server
// answered.
bool PipeWireServer::sourceMuted() const {
    const std::string text = commandOutput("pw-cli enum-params sine Props");
    std::smatch match;
    return std::regex_search(text, match,
                             std::regex(R"(Props:mute[^\n]*\n\s*Bool (true|false))")) &&
           match[1] == "true";
}

bool PipeWireServer::forceGraphRate(int rate) {
    return std::system(("pw-metadata -n settings 0 clock.force-rate " + std::to_string(rate) +
                        " >/dev/null")
                           .c_str()) == 0;
}

int PipeWireServer::graphRate() const {
    const std::string text = commandOutput("pw-cli enum-params sine Format");
    std::smatch match;
    return std::regex_search(text, match, std::regex(R"(Format:Audio:rate[^\n]*\n\s*Int ([0-9]+))"))
               ? std::stoi(match[1])
               : 0;
}
