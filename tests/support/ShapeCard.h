#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

// A sound card of a chosen shape (see the shapes of ShapeCtlPlugin.c) as the
// only ALSA device of this process: writes an
// ALSA configuration whose "default" control device is the card and whose
// "default" PCM records silence, and points ALSA_CONFIG_PATH at it. ALSA
// reloads its configuration when that path changes, so each ShapeCard
// replaces the previous one. init holds "NAME" "V1 V2" pairs that replace the
// shape's starting values.
class ShapeCard {
  public:
    using Values = std::vector<std::pair<std::string, std::string>>;
    // What goes wrong on the card, counted over every handle on it.
    struct Faults {
        int readError = 0;    // the value read of this number (from 1) fails with -EIO, once
        int changeAfter = 0;  // after the read of this number another program sets change
        Values change;
        Values refuse;  // "NAME" "EPERM", "EBUSY" or "EIO": writes to NAME fail so
    };

    explicit ShapeCard(const std::string& shape, const Values& init = {});
    ShapeCard(const std::string& shape, const Values& init, const Faults& faults);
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
    // Value reads so far, over every handle.
    int reads() const;
    // Another program sets control name ("NAME" as in init) to values.
    void set(const std::string& name, const std::string& values);

  private:
    TempDir m_dir;
    int m_generation = 0;
};

// The ALSA configuration text for shape, for whole-program tests that write
// their own file; the paths are where the card keeps its files.
std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const ShapeCard::Values& init);
std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const ShapeCard::Values& init, const ShapeCard::Faults& faults,
                            const std::string& reads);
