#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lameencshim/lameencshim.h"

// The encoder library's version record, read once at construction.
class cLameEncoderVersion {
  public:
    // Calls beVersion (not null) to fill the record.
    explicit cLameEncoderVersion(BEVERSION beVersion);

    uint8_t DllMajorVersion() const { return m_version.byDLLMajorVersion; }
    uint8_t DllMinorVersion() const { return m_version.byDLLMinorVersion; }
    uint8_t MajorVersion() const { return m_version.byMajorVersion; }
    uint8_t MinorVersion() const { return m_version.byMinorVersion; }
    // The library's release date; year_month_day{} (0-00-00) when the record's
    // day, month and year are not a valid date.
    std::chrono::year_month_day ReleaseDate() const { return m_releaseDate; }
    // UTF-8.
    const std::string& HomePage() const { return m_homePage; }
    uint8_t AlphaLevel() const { return m_version.byAlphaLevel; }
    uint8_t BetaLevel() const { return m_version.byBetaLevel; }
    uint8_t MMXEnabled() const { return m_version.byMMXEnabled; }

  private:
    BE_VERSION m_version{};
    std::chrono::year_month_day m_releaseDate{};
    std::string m_homePage;
};
