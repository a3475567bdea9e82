#pragma once

#include <QString>
#include <cstdint>

// Texts of the status bar. Numbers use the decimal separator of the default
// QLocale (the user's settings unless the program sets another), never digit
// grouping.
class StatusFormat {
  public:
    // "1023 bytes", "1 KB" (up to 1048575 bytes), "1.0 MB" (up to 1073741823),
    // "1.0 GB" above; empty for negative sizes and for fractions that fall
    // between two ranges (1023.5). strFormat replaces the default pattern
    // ("###0" for KB, "###0.0" for MB and GB); only its count of digits after
    // the point matters. Halfway values round away from zero.
    static QString FormatFileSize(double dblBytes, const QString& strFormat = QString());

    // What FormatFileSize shows of a size, found without making the text:
    // two sizes with the same one have the same text.
    struct ShownSize {
        int32_t unit = -1;   // 0 bytes, 1 KB, 2 MB, 3 GB; -1 the empty text
        double value = 0.0;  // in that unit, rounded as shown
        bool operator==(const ShownSize&) const = default;
    };
    static ShownSize shownFileSize(double dblBytes, const QString& strFormat = QString());

    // "m:ss" with the seconds rounded to nearest, ties to even; no hour field
    // (3600000 gives "60:00").
    static QString FormatTime(int32_t lngMilliseconds);
    // The seconds FormatTime shows.
    static int32_t shownSeconds(int32_t lngMilliseconds);
};
