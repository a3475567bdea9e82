#pragma once

#include <string>
#include <vector>

#include "platform/EventLog.h"

// Keeps every entry for tests to read.
class FakeEventLog : public EventLog {
  public:
    void writeError(const std::string& text) override { errors.push_back(text); }

    std::vector<std::string> errors;
};
