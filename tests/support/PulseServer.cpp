#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    pclose(pipe);
    return text;
}

PulseServer::PulseServer(int sineFrequency) {
    if (std::system("command -v pulseaudio >/dev/null && command -v pactl >/dev/null") != 0) return;
    const std::string runtime = m_dir.file("xdg");
    const std::string home = m_dir.file("home");
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("PULSE_SERVER");
    const std::string script = m_dir.file("pulse.pa");
    std::ofstream(script) << "load-module module-native-protocol-unix\n"
                             "load-module module-null-sink sink_name=nullsink\n"
                             "load-module module-sine-source source_name=sine rate=44100 frequency="
                          << sineFrequency
                          << "\nset-default-source sine\n"
                             "set-default-sink nullsink\n";
    m_pid = fork();
    if (m_pid == 0) {
        const int log = ::open(m_dir.file("pulse.log").c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "-F", script.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; m_pid > 0 && i < 100 && !m_ready; ++i) {
        m_ready = std::system("pactl info >/dev/null 2>&1") == 0;
        if (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PulseServer::~PulseServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

std::string PulseServer::log() const {
    std::ifstream in(m_dir.file("pulse.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
