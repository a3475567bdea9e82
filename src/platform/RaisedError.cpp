/*
 * Composes the source names errors carry.
 */
#include "platform/RaisedError.h"

#include "platform/posix/AppInfo.h"

std::string RaisedError::source(const std::string& routineWord) {
    // An empty routineWord still leaves the trailing dot.
    return AppInfo::baseName() + "." + routineWord;
}
