/*
 * Checks the life of AlsaMixer's handles: a failed open leaves the handle at 0, and closing one
 * handle leaves the others open.
 */
#include "platform/AlsaMixer.h"

#include <gtest/gtest.h>

#include "platform/AlsaWaveInput.h"
#include "platform/FakeEventLog.h"

namespace {

TEST(AlsaMixer, DeviceWithoutEntryOpensNothing) {
    FakeEventLog log;
    AlsaWaveInput input(log);
    AlsaMixer mixer;
    HMIXER handle = 77;
    // Device indexes run from 0, so the device count is the first index without a device. The 77
    // shows that the handle is really cleared.
    EXPECT_EQ(mixer.open(handle, input.getNumDevs()), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(mixer.close(12345), MMSYSERR_INVALHANDLE);
}

TEST(AlsaMixer, EachOpenMixerHasItsOwnHandleUntilClosed) {
    AlsaMixer mixer;
    HMIXER first = 0;
    if (mixer.open(first, 0) != MMSYSERR_NOERROR)
        GTEST_SKIP() << "the first input has no mixer here";
    HMIXER second = 0;
    ASSERT_EQ(mixer.open(second, 0), MMSYSERR_NOERROR);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(mixer.close(first), MMSYSERR_NOERROR);
    EXPECT_EQ(mixer.close(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixer.close(second), MMSYSERR_NOERROR);
}

}  // namespace
