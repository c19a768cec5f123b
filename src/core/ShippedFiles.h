#pragma once

#include <QDir>
#include <QString>

namespace kelvarin {

// The operator's manual below a folder of the files the program ships with.
inline QString manualIn(const QString& folder) {
    return QDir(folder).absoluteFilePath(QStringLiteral("manual/index.html"));
}

} // namespace kelvarin
