#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>

class QSocketNotifier;

// Turns signals (SIGINT, SIGTERM, SIGHUP, SIGUSR1) into a call on the UI thread: the signal
// handler only writes to a pipe, which the event loop watches. A signal that
// is ignored when the watcher is made stays ignored. One instance per process.
class SignalWatcher : public QObject {
    Q_OBJECT

  public:
    SignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                  QObject* parent = nullptr);
    ~SignalWatcher() override;

    // True once the watched signal signalNumber has arrived. Work that blocks
    // the event loop (a batch conversion) polls it, as the call cannot reach
    // it until then.
    static bool received(int signalNumber);

  private:
    void drain();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
