#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kelvarin {

// Appends one time-stamped line to "current.log" in the working directory: the local
// short date, a blank, the long time, ": ", the text, CR LF, in UTF-16 little-endian
// without a byte-order mark. The file is opened, locked against every other opener,
// appended to and closed per line; a line that cannot be written is lost silently.
void WriteLog(const QString& s);

// The same for a given file, time and locale (what WriteLog uses).
void appendLogLine(const QString& filePath, const QString& s, const QDateTime& when,
                   const QLocale& locale);
QString logTimestamp(const QDateTime& when, const QLocale& locale);

// The system's 8-bit code page: the ANSI code page on Windows, Windows-1251 elsewhere.
// Characters it cannot hold become "?".
QByteArray toAnsiCodePage(QStringView text);

// Replaces "protocol.txt" (or the given file) with the text in the 8-bit code page.
// Throws StationError `Cannot create file "<full path>". <system's text>` when the file
// cannot be created; nothing is written then.
void saveProtocol(const QString& text, const QString& fileName = QStringLiteral("protocol.txt"));

} // namespace kelvarin
