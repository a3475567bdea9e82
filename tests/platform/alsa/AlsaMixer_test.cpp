/*
 * Checks the handles a mixer gives out: a refused open zeroes the caller's handle, handles open
 * together differ, and close rejects unknown or already closed ones. Only the test that opens
 * device 0 requires the shared server to be ready.
 */
#include "platform/alsa/AlsaMixer.h"

#include <gtest/gtest.h>

#include "PulseServer.h"
#include "fakes/FakeEventLog.h"
#include "platform/alsa/AlsaDeviceList.h"
#include "platform/alsa/AlsaWaveInput.h"

namespace {

// The default input's mixer is the private sound server's. ALSA reads its
// configuration once per process, so the server starts before the first test.
class AlsaMixerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { server = new PulseServer; }
    static void TearDownTestSuite() { delete server; }

    static inline PulseServer* server = nullptr;
};

TEST_F(AlsaMixerTest, DeviceWithoutEntryOpensNothing) {
    FakeEventLog log;
    AlsaDeviceList devices;
    AlsaWaveInput input(log, devices);
    AlsaMixer mixer(devices);
    // Starts nonzero, so the zero expected below must come from the refused open.
    HMIXER handle = 77;
    // Devices count from 0, so the count itself is the first number past the last one.
    EXPECT_EQ(mixer.open(handle, input.getNumDevs()), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(mixer.close(12345), MMSYSERR_INVALHANDLE);
}

TEST_F(AlsaMixerTest, EachOpenMixerHasItsOwnHandleUntilClosed) {
    ASSERT_TRUE(server->ready()) << server->log();
    AlsaDeviceList devices;
    AlsaMixer mixer(devices);
    HMIXER first = 0;
    ASSERT_EQ(mixer.open(first, 0), MMSYSERR_NOERROR);
    HMIXER second = 0;
    ASSERT_EQ(mixer.open(second, 0), MMSYSERR_NOERROR);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(mixer.close(first), MMSYSERR_NOERROR);
    // The second mixer is still open, so a stale handle must not reach it.
    EXPECT_EQ(mixer.close(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixer.close(second), MMSYSERR_NOERROR);
}

}  // namespace
