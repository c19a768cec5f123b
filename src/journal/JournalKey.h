#pragma once

#include <QByteArray>
#include <QString>

namespace kelvarin {

// The journal's key ([Journal] KeyFile): the file's bytes, without the line ends at its end,
// at least MinJournalKeySize and at most MaxJournalKeySize of them. Records written with a key
// carry an HMAC-SHA-256 in place of a plain SHA-256, which no one without the key can make anew.
inline constexpr qsizetype MinJournalKeySize = 16;
inline constexpr qsizetype MaxJournalKeySize = 4096;

struct JournalKeyRead {
    QByteArray key; // empty when it could not be read
    QString error;  // why not: unreadable, too short, readable by every user
    bool ok() const { return !key.isEmpty(); }
};

// Reads a key file. Refused (fail closed, never a journal without the key): a file that is
// no plain file or cannot be read, a key too short or too long, or (on Linux) a file every
// user can read.
JournalKeyRead readJournalKeyFile(const QString& path);
// The same reader for any other key file of the same kind (the broker's command key):
// `what` names the file in the errors ("command key file").
JournalKeyRead readKeyFile(const QString& path, const QString& what);

} // namespace kelvarin
