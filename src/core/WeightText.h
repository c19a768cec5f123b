#pragma once

#include <QChar>
#include <QLocale>
#include <QString>

namespace kelvarin {

// General format with 15 significant digits: trailing zeros and a trailing separator
// dropped, "0" for zero, plain notation for 1E-4 <= |v| < 1E15, otherwise exponent
// notation ("1,5E-5", "1E15") with no plus sign and no leading zeros in the exponent.
QString formatWeight(double value, QChar decimalSeparator);

// The decimal separator of the user's regional settings as they were when the program
// started: read once, from the locale the first call's `systemLocale` gives, and kept for
// the program's life. A locale without one gives ".".
QChar startupDecimalSeparator(QLocale (*systemLocale)() = &QLocale::system);

} // namespace kelvarin
