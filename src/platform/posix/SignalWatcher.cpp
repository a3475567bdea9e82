/*
 * Carries signals out of handler context through a process-wide pipe. The handler sets a flag for
 * the signal and writes its number as one byte; a notifier on the read end then runs drain(),
 * which hands each byte to the callback. The flags can be read without the event loop.
 */
#include "platform/posix/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

int g_pipe[2] = {-1, -1};
// One flag per signal number (at most 64 on Linux).
volatile std::sig_atomic_t g_received[65] = {};

void onUnixSignal(int signalNumber) {
    const int savedErrno = errno;
    if (signalNumber > 0 && signalNumber < 65) g_received[signalNumber] = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The write end is non-blocking: with the pipe full the byte is dropped, but the flag set
    // above still records the signal.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    // The interrupted code may be about to read errno, which write can change.
    errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers,
                             std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : signalNumbers) {
        // A signal ignored when the program started (nohup, a background job
        // of a script) was meant to be ignored: it stays so.
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

SignalWatcher::~SignalWatcher() {
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool SignalWatcher::received(int signalNumber) {
    return signalNumber > 0 && signalNumber < 65 && g_received[signalNumber] != 0;
}

void SignalWatcher::drain() {
    unsigned char byte = 0;
    // One activation empties the pipe; the read fails once nothing is left, which ends the loop.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (m_onSignal) m_onSignal(byte);
    }
}
