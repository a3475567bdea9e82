/*
 * Launches a PulseAudio daemon from a generated script and controls it through pactl commands.
 * Both constructors go through start, which writes the script, spawns the daemon and waits until
 * it answers; the paced one then also needs sox and a connected player stream before it is ready.
 * The volume and mute methods act on the default source and sink, which the script chooses.
 */
#include "PulseServer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

// The first raw value pactl prints for a volume ("mono: 30000 / 46% ...").
long firstVolume(const std::string& command) {
    // In "Volume: front-left: 30000 / 46%" the first colon is followed by no digits, so the match
    // is 30000. Further channels are ignored, and text without a match gives -1.
    const std::string text = commandOutput(command);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(:\s*(\d+) /)"))) return -1;
    return std::stol(match[1]);
}

}  // namespace

PulseServer::PulseServer(int sineFrequency) : m_frequency(sineFrequency) {
    setReady(start("sine"));
}

// The rounded value serves sineFrequency and the script's sine module; the player gets the exact
// one. For 440.5 these are 441 and "440.500".
PulseServer::PulseServer(Paced paced)
    : m_frequency(static_cast<int>(std::lround(paced.frequency))) {
    // The server must answer before the player can connect to it. Returning here skips setReady.
    if (!start("nullsink.monitor") || std::system("command -v sox >/dev/null") != 0) return;
    // The sink takes the player's stream at real time; sox writes no dither,
    // so every sample is the sine rounded.
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%.3f", paced.frequency);
    const std::string player = std::string(
                                   "sox -D -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - "
                                   "synth 3600 sine ") +
                               frequency +
                               " vol 0.5 | exec pacat --raw --device=nullsink --rate=44100 "
                               "--channels=2 --format=s16le";
    if (spawn({"sh", "-c", player}, "player.log") <= 0) return;
    // A spawned player is not yet a connected one: until its stream is listed, the monitor would
    // deliver only silence.
    setReady(eventually("pactl list short sink-inputs | grep -q ."));
}

bool PulseServer::start(const std::string& source) {
    if (std::system("command -v pulseaudio >/dev/null && command -v pactl >/dev/null") != 0)
        return false;
    const std::string script = file("pulse.pa");
    std::ofstream(script) << "load-module module-native-protocol-unix\n"
                             "load-module module-null-sink sink_name=nullsink\n"
                             "load-module module-sine-source source_name=sine rate=44100 frequency="
                          << m_frequency << "\nset-default-source " << source
                          << "\nset-default-sink nullsink\n";
    // With -n the default script is not loaded, so the modules are those listed above. The
    // negative idle time keeps the daemon running between clients.
    if (spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no", "-F", script},
              "pulse.log") <= 0)
        return false;
    useAlsaDefinitions("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    return eventually("pactl info");
}

long PulseServer::sourceVolume() const {
    return firstVolume("pactl get-source-volume @DEFAULT_SOURCE@");
}

long PulseServer::sinkVolume() const { return firstVolume("pactl get-sink-volume @DEFAULT_SINK@"); }

// pactl takes a bare integer as a raw volume, 65536 being 100%, so a value read by sourceVolume
// can be written back unchanged.
bool PulseServer::setSourceVolume(long volume) {
    return std::system(
               ("pactl set-source-volume @DEFAULT_SOURCE@ " + std::to_string(volume)).c_str()) == 0;
}

bool PulseServer::setSourceMute(bool mute) {
    return std::system(mute ? "pactl set-source-mute @DEFAULT_SOURCE@ 1"
                            : "pactl set-source-mute @DEFAULT_SOURCE@ 0") == 0;
}

bool PulseServer::sourceMuted() const {
    return commandOutput("pactl get-source-mute @DEFAULT_SOURCE@").find("yes") != std::string::npos;
}
