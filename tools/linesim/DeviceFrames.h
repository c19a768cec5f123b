#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvarin::linesim {

// The frame an ASCII indicator of the preset's family sends for a weight in hundredths,
// its end of line included; empty for an unknown preset.
QByteArray asciiIndicatorFrame(const QString& preset, int hundredths);
QStringList asciiIndicatorPresets();

} // namespace kelvarin::linesim
