/*
 * Posts desktop notifications over D-Bus and follows the latest one until it is settled. notify()
 * connects on first use, sends the call and keeps the returned id and the folder. The action
 * signal, the closing signal and the timer all end in settle(), which forgets the id and runs the
 * waiting callback. An id of 0 means that no notification is open.
 */
#include "platform/qt/DBusNotifier.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>
#include <utility>

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const char* const kConnectionName = "quillet-notifications";
const char* const kOpenFolder = "open-folder";
constexpr int kCallTimeoutMs = 2000;

// The session's bus where one runs. libdbus would otherwise try to start one
// ("autolaunch"), which the program must not do on the user's behalf.
QString sessionBusAddress() {
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!named.isEmpty()) return named;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    return {};
}

QDBusConnection connectSessionBus() {
    const QString address = sessionBusAddress();
    // No connection is registered under this name, so the object returned is a disconnected one
    // and connectBus() reports failure.
    if (address.isEmpty()) return QDBusConnection(QString::fromLatin1(kConnectionName));
    return QDBusConnection::connectToBus(address, QString::fromLatin1(kConnectionName));
}

}  // namespace

DBusNotifier::DBusNotifier() : m_bus(QString::fromLatin1(kConnectionName)) {
    m_answerWait.setSingleShot(true);
    connect(&m_answerWait, &QTimer::timeout, this, [this] { settle(); });
}

DBusNotifier::~DBusNotifier() {
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
}

// The bus is reached only when there is something to tell: a run that records
// nothing never touches it.
bool DBusNotifier::connectBus() {
    if (m_bus.isConnected()) return true;
    m_bus = connectSessionBus();
    if (!m_bus.isConnected()) return false;
    // The service's signals are subscribed to once per connection, before the first notification
    // is sent, so no answer to it is missed.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                  QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                  QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
    return true;
}

void DBusNotifier::notify(const std::string& summary, const std::string& body,
                          const std::string& folder) {
    if (!connectBus()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Actions are a flat list of pairs: the key that ActionInvoked sends back, then the label
    // shown.
    const QStringList actions = {QString::fromLatin1(kOpenFolder), QStringLiteral("Open folder")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.morvane.quillet"));
    // The order is fixed by the Notify method: application, id to replace (0 for a new
    // notification), icon, summary, body, actions, hints and display time in milliseconds.
    call << QStringLiteral("Morvane Quillet Recorder") << uint(0) << QStringLiteral("quillet")
         << QString::fromStdString(summary) << QString::fromStdString(body) << actions << hints
         << int(kAnswerWaitMs);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    // On an error or a timeout the state stays as it was, so an earlier notification remains the
    // one waited for.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    // Only the newest id is kept; signals about an earlier notification no longer match.
    m_openId = reply.arguments().constFirst().toUInt();
    m_folder = QString::fromStdString(folder);
    m_answerWait.start(kAnswerWaitMs);
}

void DBusNotifier::whenSettled(std::function<void()> settled) {
    m_settled = std::move(settled);
    if (m_openId == 0) settle();
}

void DBusNotifier::actionInvoked(uint id, const QString& action) {
    // The signal can concern another program's notification, hence the id check.
    if (id != m_openId || m_openId == 0) return;
    if (action == QLatin1String(kOpenFolder))
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder));
    settle();
}

void DBusNotifier::notificationClosed(uint id, uint) {
    if (id == m_openId && m_openId != 0) settle();
}

void DBusNotifier::settle() {
    // Cleared before the callback runs; a NotificationClosed that follows the action then finds
    // nothing open.
    m_openId = 0;
    m_answerWait.stop();
    // The callback is taken out of the member before it is called, so it runs once and may itself
    // call whenSettled().
    if (m_settled) std::exchange(m_settled, nullptr)();
}
