#include "journal/JournalKey.h"

#include <QFile>
#include <QFileInfo>

namespace kelvarin {

JournalKeyRead readJournalKeyFile(const QString& path) {
    JournalKeyRead read;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        read.error = QStringLiteral("Cannot read the journal key file %1: %2")
                         .arg(path, QFileInfo(path).isDir() ? QStringLiteral("a folder")
                                                            : file.errorString());
        return read;
    }
#ifndef Q_OS_WIN
    if (file.permissions() & QFileDevice::ReadOther) {
        read.error = QStringLiteral("The journal key file %1 can be read by every user (chmod o-r)")
                         .arg(path);
        return read;
    }
#endif
    QByteArray key = file.readAll();
    while (key.endsWith('\n') || key.endsWith('\r'))
        key.chop(1);
    if (key.size() < MinJournalKeySize) {
        read.error = QStringLiteral("The journal key file %1 holds fewer than %2 bytes")
                         .arg(path)
                         .arg(MinJournalKeySize);
        return read;
    }
    read.key = key;
    return read;
}

} // namespace kelvarin
