#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>

namespace kelvarin {

// The journal's folder holds one file per UTC day, "YYYY-MM-DD.jsonl"; anything else in it
// is none of the journal's.
QString journalFileName(QDate day);
// The day a file name stands for; an invalid date when it is no journal file's name.
QDate journalFileDay(const QString& fileName);
// The names of the folder's journal files, oldest first.
QStringList journalFiles(const QString& dir);

// Where a journal line is: a file name in the journal's folder and a line number from 1.
struct JournalPlace {
    QString file;
    qint64 line = 0;
    bool operator==(const JournalPlace&) const = default;
};

// The lines of a journal file's bytes. A line is what ends with "\n"; the bytes after the
// last "\n", when there are any, are the last line, one the writer did not finish.
struct JournalFileLines {
    QByteArrayList lines;
    bool lastLineUnended = false;
};
JournalFileLines splitJournalLines(const QByteArray& bytes);

// Writes what the file holds through to the disk before returning (fdatasync on Linux,
// FlushFileBuffers on Windows); false when the system says it could not.
bool syncToDisk(QFile& file);
// Makes a file created in the folder survive a crash: its entry is written through too
// (Linux; nothing to do on Windows).
bool syncFolder(const QString& dir);

} // namespace kelvarin
