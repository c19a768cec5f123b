#pragma once

#include <QChar>
#include <QString>

namespace kelvarin {

// General format with 15 significant digits: trailing zeros and a trailing separator
// dropped, "0" for zero, plain notation for 1E-4 <= |v| < 1E15, otherwise exponent
// notation ("1,5E-5", "1E15") with no plus sign and no leading zeros in the exponent.
QString formatWeight(double value, QChar decimalSeparator);

// The decimal separator of the user's regional settings, as it was when the program
// started (read once, on first use).
QChar startupDecimalSeparator();

} // namespace kelvarin
