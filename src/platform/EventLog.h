#pragma once

#include <string>

// The application event log: one entry of type error per call.
class EventLog {
  public:
    virtual ~EventLog() = default;
    virtual void writeError(const std::string& text) = 0;
};
