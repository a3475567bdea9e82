#pragma once

// A main window in a temporary folder with a scriptable fake behind every
// platform service, as the window tests drive it. The program's termination
// is recorded in `terminated` (its exit status; 0 while it runs).

#include <QWindow>

#include "EventLoopWait.h"
#include "TempDir.h"
#include "app/Form1.h"
#include "app/PictureBox.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeFileDialog.h"
#include "fakes/FakeFormatChooser.h"
#include "fakes/FakeMessageBox.h"
#include "fakes/FakeMixer.h"
#include "fakes/FakeWaveInput.h"
#include "platform/posix/DlLibraryLoader.h"

struct Form1Harness {
    Form1Harness() {
        form.setTerminate([this](int exitCode) { terminated = exitCode; });
    }

    TempDir dir;
    FakeWaveInput waveInput;
    FakeMixer mixer;
    FakeMessageBox messageBox;
    FakeEventLog eventLog;
    FakeFormatChooser formatChooser;
    FakeFileDialog fileDialog;
    DlLibraryLoader libraryLoader;
    int terminated = 0;
    Form1 form{{waveInput, mixer, messageBox, eventLog, formatChooser, fileDialog, libraryLoader,
                dir.path()}};

    // Shows the window as the program does, and waits until it can be seen:
    // the live views draw only then.
    bool showWindow() {
        form.show();
        return runEventsUntil([this] { return form.windowHandle()->isExposed(); }, 30000);
    }
};

// Width in pixels of the bar a meter shows, read along its middle row.
inline int barWidth(const PictureBox* meter) {
    const DrawSurface& surface = meter->surface();
    int width = 0;
    while (width < surface.width() &&
           surface.pixel(width, surface.height() / 2) != surface.backColor())
        ++width;
    return width;
}
