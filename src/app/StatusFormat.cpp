/*
 * Makes the texts for file sizes and recording lengths. A size first gets its unit, then is
 * rounded to the decimals shown, and only then becomes text. FormatFileSize builds on
 * shownFileSize, so comparing two ShownSize values made with the same pattern tells whether the
 * text would change.
 */
#include "app/StatusFormat.h"

#include <QLocale>
#include <cmath>

namespace {

struct Unit {
    double bytes;
    int defaultDecimals;
    const char* name;
};

// The index is the unit number that unitOf returns, so the order must match.
constexpr Unit kUnits[] = {
    {1.0, 0, " bytes"}, {1024.0, 0, " KB"}, {1048576.0, 1, " MB"}, {1073741824.0, 1, " GB"}};

// The unit a size shows in; -1 for negative sizes and the gaps between ranges.
int32_t unitOf(double dblBytes) {
    if (dblBytes >= 0.0 && dblBytes <= kUnits[1].bytes - 1.0) return 0;
    if (dblBytes >= kUnits[1].bytes && dblBytes <= kUnits[2].bytes - 1.0) return 1;
    if (dblBytes >= kUnits[2].bytes && dblBytes <= kUnits[3].bytes - 1.0) return 2;
    if (dblBytes > kUnits[3].bytes - 1.0) return 3;
    // NaN ends here too, since it fails every comparison.
    return -1;
}

int decimalsOf(int32_t unit, const QString& pattern) {
    if (pattern.isEmpty()) return kUnits[unit].defaultDecimals;
    // "###0.00" has 7 characters with the point at index 4, giving 7 - 4 - 1 = 2 decimals.
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : static_cast<int>(pattern.size() - point - 1);
}

QLocale numberLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

StatusFormat::ShownSize StatusFormat::shownFileSize(double dblBytes, const QString& strFormat) {
    const int32_t unit = unitOf(dblBytes);
    if (unit <= 0) return {unit, unit == 0 ? dblBytes : 0.0};
    const double scale = std::pow(10.0, decimalsOf(unit, strFormat));
    // The unit is already fixed before rounding: 1048575 bytes show as "1024 KB", not "1.0 MB".
    return {unit, std::round(dblBytes / kUnits[unit].bytes * scale) / scale};
}

QString StatusFormat::FormatFileSize(double dblBytes, const QString& strFormat) {
    const ShownSize shown = shownFileSize(dblBytes, strFormat);
    // Must come before kUnits is indexed with the unit.
    if (shown.unit < 0) return QString();
    const QString number =
        shown.unit == 0
            ? numberLocale().toString(shown.value, 'g', QLocale::FloatingPointShortest)
            : numberLocale().toString(shown.value, 'f', decimalsOf(shown.unit, strFormat));
    return number + QLatin1String(kUnits[shown.unit].name);
}

QString StatusFormat::FormatTime(int32_t lngMilliseconds) {
    const int32_t seconds = shownSeconds(lngMilliseconds);
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int32_t StatusFormat::shownSeconds(int32_t lngMilliseconds) {
    // 90500 ms is 90.5 s and becomes 90, shown as "1:30"; 91500 ms becomes 92, shown as "1:32".
    return static_cast<int32_t>(std::nearbyint(lngMilliseconds / 1000.0));
}
