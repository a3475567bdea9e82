#pragma once

#include <string>

// The desktop's notifications. The program shows them through the session's
// notification service (DBusNotifier); tests record them (FakeNotifier).
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Posts summary and body with one action, "Open folder", that opens
    // folder. Without a notification service nothing is shown and nothing
    // is reported: the notification is a courtesy, never a condition.
    virtual void notify(const std::string& summary, const std::string& body,
                        const std::string& folder) = 0;
};
