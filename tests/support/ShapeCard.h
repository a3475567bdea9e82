#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

// A sound card of a chosen shape (see ShapeCtlPlugin.c: "hda", "noenum",
// "usb", "pulse", "ac97") as the only ALSA device of this process: writes an
// ALSA configuration whose "default" control device is the card and whose
// "default" PCM records silence, and points ALSA_CONFIG_PATH at it. ALSA
// reloads its configuration when that path changes, so each ShapeCard
// replaces the previous one. init holds "NAME" "V1 V2" pairs that replace the
// shape's starting values.
class ShapeCard {
  public:
    explicit ShapeCard(const std::string& shape,
                       const std::vector<std::pair<std::string, std::string>>& init = {});
    ~ShapeCard();
    ShapeCard(const ShapeCard&) = delete;
    ShapeCard& operator=(const ShapeCard&) = delete;

    // Every write so far, one "NAME = V1 V2" per line, oldest first.
    std::vector<std::string> writes() const;
    void clearWrites() const;
    // The current values of control name ("NAME = V1 V2"), empty before any write.
    std::string value(const std::string& name) const;
    // Handles opened so far fail from now on, as after a sound-server restart.
    void restartServer();
    // Opens fail and open handles fail until startServer.
    void stopServer();
    void startServer();
    // How often the card was opened (or tried), the failed opens included.
    int opens() const;

  private:
    TempDir m_dir;
    int m_generation = 0;
};

// The ALSA configuration text for shape, for whole-program tests that write
// their own file; the paths are where the card keeps its files.
std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const std::vector<std::pair<std::string, std::string>>& init);
