/*
 * Reads a secret key from a file, or tells why it will not. Every refusal returns with the key
 * still empty, so ok() is false; the key is set only after the last check. readJournalKeyFile is
 * the same reader with its own words for the errors.
 */
#include "journal/JournalKey.h"

#include <QFile>
#include <QFileInfo>

namespace kelvarin {

JournalKeyRead readJournalKeyFile(const QString& path) {
    return readKeyFile(path, QStringLiteral("journal key file"));
}

JournalKeyRead readKeyFile(const QString& path, const QString& what) {
    JournalKeyRead read;
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString why = !info.exists()   ? QStringLiteral("no such file")
                            : !info.isFile() ? QStringLiteral("not a plain file")
                                             : file.errorString();
        read.error = QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, why);
        return read;
    }
#ifndef Q_OS_WIN
    if (file.permissions() & QFileDevice::ReadOther) {
        read.error =
            QStringLiteral("The %1 %2 can be read by every user (chmod o-r)").arg(what, path);
        return read;
    }
#endif
    // Two bytes past the longest key leave room for a line end: 4096 bytes and "\r\n" are read
    // whole, and pass once it is cut off.
    QByteArray key = file.read(MaxJournalKeySize + 2);
    // A line end left in the key would give other hashes than the same key without it.
    while (key.endsWith('\n') || key.endsWith('\r'))
        key.chop(1);
    if (key.size() > MaxJournalKeySize) {
        read.error = QStringLiteral("The %1 %2 holds more than %3 bytes")
                         .arg(what, path)
                         .arg(MaxJournalKeySize);
        return read;
    }
    if (key.size() < MinJournalKeySize) {
        read.error = QStringLiteral("The %1 %2 holds fewer than %3 bytes")
                         .arg(what, path)
                         .arg(MinJournalKeySize);
        return read;
    }
    read.key = key;
    return read;
}

} // namespace kelvarin
