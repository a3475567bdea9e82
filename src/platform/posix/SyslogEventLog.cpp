#include "platform/posix/SyslogEventLog.h"

#include <syslog.h>

#include "platform/posix/AppInfo.h"

SyslogEventLog::SyslogEventLog() {
    // openlog keeps the pointer, so the ident must outlive every later call.
    static const std::string ident = AppInfo::baseName();
    openlog(ident.c_str(), LOG_PID, LOG_USER);
}

void SyslogEventLog::writeError(const std::string& text) { syslog(LOG_ERR, "%s", text.c_str()); }
