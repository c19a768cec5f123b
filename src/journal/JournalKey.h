#pragma once

#include <QByteArray>
#include <QString>

namespace kelvarin {

// The journal's key ([Journal] KeyFile): the file's bytes, without the line ends at its end,
// at least MinJournalKeySize of them. Records written with a key carry an HMAC-SHA-256 in
// place of a plain SHA-256, which no one without the key can make anew.
inline constexpr qsizetype MinJournalKeySize = 16;

struct JournalKeyRead {
    QByteArray key; // empty when it could not be read
    QString error;  // why not: unreadable, too short, readable by every user
    bool ok() const { return !key.isEmpty(); }
};

// Reads a key file. Refused (fail closed, never a journal without the key): a file that
// cannot be read, is shorter than MinJournalKeySize, or (on Linux) can be read by every user.
JournalKeyRead readJournalKeyFile(const QString& path);

} // namespace kelvarin
