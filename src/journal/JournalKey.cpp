#include "journal/JournalKey.h"

#include <QFile>
#include <QFileInfo>

namespace kelvarin {

JournalKeyRead readJournalKeyFile(const QString& path) {
    JournalKeyRead read;
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString why = !info.exists()   ? QStringLiteral("no such file")
                            : !info.isFile() ? QStringLiteral("not a plain file")
                                             : file.errorString();
        read.error = QStringLiteral("Cannot read the journal key file %1: %2").arg(path, why);
        return read;
    }
#ifndef Q_OS_WIN
    if (file.permissions() & QFileDevice::ReadOther) {
        read.error = QStringLiteral("The journal key file %1 can be read by every user (chmod o-r)")
                         .arg(path);
        return read;
    }
#endif
    QByteArray key = file.read(MaxJournalKeySize + 2);
    while (key.endsWith('\n') || key.endsWith('\r'))
        key.chop(1);
    if (key.size() > MaxJournalKeySize) {
        read.error = QStringLiteral("The journal key file %1 holds more than %2 bytes")
                         .arg(path)
                         .arg(MaxJournalKeySize);
        return read;
    }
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
