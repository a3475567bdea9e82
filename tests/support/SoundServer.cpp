/*
 * Gives tests a sound server of their own. The constructor points this process's home and runtime
 * folders into a temporary folder, subclasses then start their processes through spawn, and the
 * destructor stops them. Children inherit the environment, so it has to be set before the first
 * spawn; it stays changed for the whole process.
 */
#include "SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "PipeWireServer.h"
#include "PulseServer.h"

// An empty result means either that the command printed nothing or that popen failed; the exit
// status is dropped.
std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    pclose(pipe);
    return text;
}

std::unique_ptr<SoundServer> SoundServer::fromEnvironment(int sineFrequency) {
    const char* wanted = std::getenv("QUILLET_SOUND_SERVER");
    // The requested frequency is not passed on here, so tests must ask sineFrequency() for the
    // tone really played.
    if (wanted && std::string(wanted) == "pipewire") return std::make_unique<PipeWireServer>();
    return std::make_unique<PulseServer>(sineFrequency);
}

SoundServer::SoundServer() {
    const std::string runtime = m_dir.file("xdg");
    const std::string home = m_dir.file("home");
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    // Nothing may reach the desktop's own servers or session bus.
    for (const char* name :
         {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        unsetenv(name);
}

SoundServer::~SoundServer() {
    // The last started (a session manager) first.
    for (auto pid = m_pids.rbegin(); pid != m_pids.rend(); ++pid) {
        kill(*pid, SIGTERM);
        // Waiting here keeps the order strict, and m_dir, destroyed after this body, is removed
        // only once these processes have ended.
        waitpid(*pid, nullptr, 0);
    }
}

std::string SoundServer::log() const {
    std::stringstream text;
    for (const std::string& name : m_logs) text << std::ifstream(m_dir.file(name)).rdbuf();
    return text.str();
}

pid_t SoundServer::spawn(const std::vector<std::string>& arguments, const std::string& logName) {
    // The pointers borrow the strings in arguments, which stay alive through execvp.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that dies (a sanitizer's halt, a crash, ctest's timeout)
        // takes its servers with it instead of leaving them running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != parent) _exit(127);
        const int log = ::open(m_dir.file(logName).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execvp(argv[0], argv.data());
        // A failed exec ends the child without running the test's exit handlers; the caller still
        // got a valid pid.
        _exit(127);
    }
    // Start order matters: serverPid() takes the front, the destructor goes from the back.
    if (pid > 0) m_pids.push_back(pid);
    m_logs.push_back(logName);
    return pid;
}

bool SoundServer::eventually(const std::string& command) {
    // The pauses add up to 5 s (100 x 50 ms); the command's own run time comes on top.
    for (int i = 0; i < 100; ++i) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void SoundServer::useAlsaDefinitions(const std::string& definitions) {
    // The machine's configuration loads the user's file last, after every
    // system file; a file added through ALSA_CONFIG_PATH loses to them on
    // the first open.
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/asoundrc") << definitions;
    // If set, this variable would replace the standard configuration that loads the file just
    // written.
    unsetenv("ALSA_CONFIG_PATH");
}
