#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "platform/Notifier.h"

// Notifications through org.freedesktop.Notifications on the session bus
// (DBUS_SESSION_BUS_ADDRESS, or the user's bus in XDG_RUNTIME_DIR; never a
// bus started for the purpose). Every call to the service is bounded.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

  public:
    DBusNotifier();
    ~DBusNotifier() override;
    void notify(const std::string& summary, const std::string& body,
                const std::string& folder) override;
    // Runs settled once the notification posted last is closed or its action
    // taken, or kAnswerWaitMs after it was posted; at once when none is open.
    // The action can only reach a program that is still running.
    void whenSettled(std::function<void()> settled);

    static constexpr int kAnswerWaitMs = 60000;

  private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

  private:
    bool connectBus();
    void settle();

    QDBusConnection m_bus;
    uint32_t m_openId = 0;
    QString m_folder;
    QTimer m_answerWait;
    std::function<void()> m_settled;
};
