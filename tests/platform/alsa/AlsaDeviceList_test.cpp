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

}  // namespace
