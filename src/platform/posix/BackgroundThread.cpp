#include "platform/BackgroundThread.h"

#include "platform/posix/CurrentThread.h"

void BackgroundThread::enter(const std::string& name, int prioritySteps) {
    CurrentThread::setName(name);
    CurrentThread::lowerPriority(prioritySteps);
}
