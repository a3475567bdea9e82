#pragma once

#include <QEvent>
#include <QObject>
#include <map>

#include "EventLoopWait.h"

// Counts the paint events of each widget it is installed on as an event filter.
struct PaintCounter : QObject {
    std::map<const QObject*, int> paints;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
    // Runs the event loop until widget has been painted count times in all.
    bool waitFor(const QObject* widget, int count) {
        return runEventsUntil([&] { return paints[widget] >= count; }, 30000);
    }
};
