#include "app/StatusFormat.h"

#include <QLocale>
#include <cmath>

namespace {

QLocale numberLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

int decimalsOf(const QString& pattern) {
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : static_cast<int>(pattern.size() - point - 1);
}

QString formatScaled(double value, const QString& strFormat, const char* defaultFormat) {
    const int decimals =
        decimalsOf(strFormat.isEmpty() ? QString::fromLatin1(defaultFormat) : strFormat);
    const double scale = std::pow(10.0, decimals);
    return numberLocale().toString(std::round(value * scale) / scale, 'f', decimals);
}

}  // namespace

QString StatusFormat::FormatFileSize(double dblBytes, const QString& strFormat) {
    constexpr double kb = 1024.0;
    constexpr double mb = 1048576.0;
    constexpr double gb = 1073741824.0;
    if (dblBytes >= 0.0 && dblBytes <= kb - 1.0) {
        return numberLocale().toString(dblBytes, 'g', QLocale::FloatingPointShortest) +
               QStringLiteral(" bytes");
    }
    if (dblBytes >= kb && dblBytes <= mb - 1.0) {
        return formatScaled(dblBytes / kb, strFormat, "###0") + QStringLiteral(" KB");
    }
    if (dblBytes >= mb && dblBytes <= gb - 1.0) {
        return formatScaled(dblBytes / mb, strFormat, "###0.0") + QStringLiteral(" MB");
    }
    if (dblBytes > gb - 1.0) {
        return formatScaled(dblBytes / gb, strFormat, "###0.0") + QStringLiteral(" GB");
    }
    return QString();
}

QString StatusFormat::FormatTime(int32_t lngMilliseconds) {
    const int32_t seconds = static_cast<int32_t>(std::nearbyint(lngMilliseconds / 1000.0));
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
