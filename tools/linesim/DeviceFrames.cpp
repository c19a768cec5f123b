/*
 * Builds the frames that ASCII indicators stream, one layout per preset name. Each name in the
 * preset list needs its own branch in the frame builder, because a name without one yields an
 * empty frame.
 */
#include "DeviceFrames.h"

#include <algorithm>

namespace kelvarin::linesim {

QStringList asciiIndicatorPresets() {
    return {QStringLiteral("status-comma"), QStringLiteral("reversed"), QStringLiteral("stx"),
            QStringLiteral("plain")};
}

QByteArray asciiIndicatorFrame(const QString& preset, int hundredths) {
    const QByteArray kg = QByteArray::number(hundredths / 100.0, 'f', 2);
    if (preset == u"status-comma")
        return "ST,GS,+" + kg.rightJustified(7, '0') + "kg\r\n";
    // The digits go out last first: 1234 becomes "12.34", is padded to "00012.34" and leaves as
    // "=43.21000".
    if (preset == u"reversed") {
        QByteArray text = kg.rightJustified(8, '0');
        std::reverse(text.begin(), text.end());
        return '=' + text + "\r\n";
    }
    if (preset == u"stx") // hundredths (status A 0x24), gross, stable, tare 0
        return QByteArray("\x02\x24\x30\x20") +
               QByteArray::number(hundredths).rightJustified(6, '0') + "000000\r";
    if (preset == u"plain")
        return kg.rightJustified(9, ' ') + " kg\r\n";
    return {};
}

} // namespace kelvarin::linesim
