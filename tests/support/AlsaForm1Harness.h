#pragma once

// The main window over the real ALSA capture, device list and mixer, with
// fakes for the boxes, the dialogs and the event log: the window's own
// start-up against a card of the test card plugin (ShapeCard). The card must
// be made before the harness, as the device list is read then.

#include <QTimer>

#include "TempDir.h"
#include "app/Form1.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeFileDialog.h"
#include "fakes/FakeFormatChooser.h"
#include "fakes/FakeMessageBox.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaMixer.h"
#include "platform/alsa/AlsaWaveInput.h"
#include "platform/posix/DlLibraryLoader.h"

struct AlsaForm1Harness {
    // The window's start-up; its countdown stopped, so that nothing records.
    void load() {
        form.Form_Load({});
        form.countdownTimer()->stop();
    }

    TempDir dir;
    FakeEventLog log;
    FakeMessageBox boxes;
    FakeFormatChooser formatChooser;
    FakeFileDialog fileDialog;
    AlsaDeviceList devices;
    AlsaWaveInput input{log, devices};
    AlsaMixer mixer{devices};
    DlLibraryLoader libraryLoader;
    Form1 form{{input, mixer, boxes, log, formatChooser, fileDialog, libraryLoader, dir.path()}};
};
