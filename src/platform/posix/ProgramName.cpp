/*
 * Gives the program's base name by passing on AppInfo's answer.
 */
#include "platform/ProgramName.h"

#include "platform/posix/AppInfo.h"

std::string ProgramName::base() { return AppInfo::baseName(); }
