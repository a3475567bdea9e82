#pragma once

#include "platform/EventLog.h"

// syslog(3) with the executable's base name as ident, priority LOG_ERR.
class SyslogEventLog : public EventLog {
  public:
    SyslogEventLog();
    void writeError(const std::string& text) override;
};
