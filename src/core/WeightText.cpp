#include "core/WeightText.h"

#include <charconv>
#include <cmath>

namespace kelvarin {

QString formatWeight(double value, QChar decimalSeparator) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    // "%.15g" rounds to 15 significant digits, drops trailing zeros and switches to
    // exponent notation outside 1E-4 <= |v| < 1E15, exactly as wanted; to_chars does so
    // without regard to the C locale.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    const QString raw = QString::fromLatin1(buffer, result.ptr - buffer);
    if (raw == u"-0")
        return QStringLiteral("0");

    const qsizetype e = raw.indexOf(u'e');
    QString mantissa = e < 0 ? raw : raw.left(e);
    mantissa.replace(u'.', decimalSeparator);
    if (e < 0)
        return mantissa;

    // "e-05" -> "E-5", "e+15" -> "E15"
    QString exponent = raw.mid(e + 1);
    QString sign;
    if (exponent.startsWith(u'-'))
        sign = QStringLiteral("-");
    if (exponent.startsWith(u'-') || exponent.startsWith(u'+'))
        exponent.remove(0, 1);
    while (exponent.size() > 1 && exponent.startsWith(u'0'))
        exponent.remove(0, 1);
    return mantissa + u'E' + sign + exponent;
}

QChar startupDecimalSeparator(QLocale (*systemLocale)()) {
    static const QChar separator = [systemLocale] {
        const QString point = systemLocale().decimalPoint();
        return point.isEmpty() ? QChar(u'.') : point.front();
    }();
    return separator;
}

} // namespace kelvarin
