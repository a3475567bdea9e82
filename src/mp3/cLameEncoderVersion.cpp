/*
 * Reads the library's version record once and turns its date and home page into the checked and
 * converted values the getters return.
 */
#include "mp3/cLameEncoderVersion.h"

cLameEncoderVersion::cLameEncoderVersion(BEVERSION beVersion) {
    beVersion(&m_version);
    const std::chrono::year_month_day date{std::chrono::year{m_version.wYear},
                                           std::chrono::month{m_version.byMonth},
                                           std::chrono::day{m_version.byDay}};
    if (date.ok()) m_releaseDate = date;
    // The page is a NUL-terminated byte string in a single-byte code page (Latin-1).
    for (const char c : m_version.zHomepage) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;
        if (byte < 0x80) {
            m_homePage += c;
        } else {
            // The byte's top two bits go into the first output byte, the low six into the second:
            // 0xE9 becomes 0xC3 0xA9.
            m_homePage += static_cast<char>(0xC0 | byte >> 6);
            m_homePage += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
}
