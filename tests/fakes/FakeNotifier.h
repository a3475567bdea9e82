/*
 * Keeps notifications in memory, oldest first, so a test can compare summary, body and folder
 * after the code under test has run.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/Notifier.h"

// Records every notification.
class FakeNotifier : public Notifier {
  public:
    struct Posted {
        std::string summary;
        std::string body;
        std::string folder;
    };

    void notify(const std::string& summary, const std::string& body,
                const std::string& folder) override {
        posted.push_back({summary, body, folder});
    }

    std::vector<Posted> posted;
};
