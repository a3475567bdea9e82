#pragma once

// The recorder over the real ALSA capture, device list and mixer, with a fake
// event log and message boxes: what the window drives, without the window.
// The card or sound server must be up before it is made, as the device list
// is read then.

#include "capture/WaveInRecorder.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeMessageBox.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaMixer.h"
#include "platform/alsa/AlsaWaveInput.h"

struct AlsaRecorderStack {
    FakeEventLog log;
    FakeMessageBox boxes;
    AlsaDeviceList devices;
    AlsaWaveInput input{log, devices};
    AlsaMixer mixer{devices};
    WaveInRecorder recorder{input, mixer, boxes, log};
};
