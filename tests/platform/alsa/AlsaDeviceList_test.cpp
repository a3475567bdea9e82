#include "platform/alsa/AlsaDeviceList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TempDir.h"

namespace {

// ALSA's configuration with only this "default" PCM.
class DefaultPcm {
  public:
    explicit DefaultPcm(const std::string& definition) {
        std::ofstream(m_dir.file("asound.conf")) << "pcm.!default { " << definition << " }\n";
        setenv("ALSA_CONFIG_PATH", m_dir.file("asound.conf").c_str(), 1);
    }
    ~DefaultPcm() { unsetenv("ALSA_CONFIG_PATH"); }

  private:
    TempDir m_dir;
};

bool listsDefault() {
    const auto devices = AlsaDeviceList::enumerate();
    return !devices.empty() && devices[0].name == "Default input";
}

TEST(AlsaDeviceList, TheDefaultInputIsListedOnlyWhenItOpensForCapture) {
    {
        DefaultPcm pcm("type null");
        EXPECT_TRUE(listsDefault());
    }
    {
        // Defined, but no card answers behind it (as with no card and no sound server).
        DefaultPcm pcm("type hw card 31");
        EXPECT_FALSE(listsDefault());
    }
}

// A device that goes away after the list was filled keeps its index (its
// open fails) instead of the index moving to the next device; the next
// filling takes it out.
TEST(AlsaDeviceList, AnIndexNamesTheSameDeviceUntilTheListIsFilledAgain) {
    AlsaDeviceList list;
    {
        DefaultPcm pcm("type null");
        list.fill();
        ASSERT_FALSE(list.devices().empty());
    }
    DefaultPcm gone("type hw card 31");
    AlsaDeviceList::Device device;
    ASSERT_TRUE(list.find(0, device));
    EXPECT_EQ(device.pcm, "default");
    list.fill();
    EXPECT_FALSE(list.find(0, device));
}

// The filling started in the background is the list the next use sees, in
// place of the one before it.
TEST(AlsaDeviceList, AFillingInTheBackgroundIsTheNextFilling) {
    AlsaDeviceList list;
    AlsaDeviceList::Device device;
    {
        DefaultPcm pcm("type null");
        list.fillInBackground();
        ASSERT_TRUE(list.find(0, device));
        EXPECT_EQ(device.pcm, "default");
    }
    {
        DefaultPcm gone("type hw card 31");
        list.fillInBackground();
        EXPECT_FALSE(list.find(0, device));
    }
    DefaultPcm back("type null");
    list.fillInBackground();
    list.fill();
    ASSERT_TRUE(list.find(0, device));
    EXPECT_EQ(device.pcm, "default");
}

}  // namespace
