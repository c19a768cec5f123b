/*
 * Names, lists and splits the journal's day files and writes them through to the disk. The date in
 * the name decides what belongs: journalFiles lists only names that journalFileDay can turn into a
 * day, so a stray file is passed over. syncToDisk covers a file's content and syncFolder its entry
 * in the folder, so on Linux a new file needs both.
 */
#include "journal/JournalFiles.h"

#include <QDir>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvarin {

QString journalFileName(QDate day) {
    return day.toString(Qt::ISODate) + QStringLiteral(".jsonl");
}

QDate journalFileDay(const QString& fileName) {
    static const QRegularExpression name(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.jsonl$"));
    const QRegularExpressionMatch match = name.match(fileName);
    if (!match.hasMatch())
        return {};
    // The pattern checks only the digits: "2025-02-30.jsonl" matches it, and gives an invalid date
    // here.
    return QDate::fromString(match.captured(1), Qt::ISODate);
}

QStringList journalFiles(const QString& dir) {
    QStringList names;
    const QFileInfoList all = QDir(dir).entryInfoList({QStringLiteral("*.jsonl")},
                                                      QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo& file : all) {
        // Not a device or pipe under a day's name: reading one might never end.
        if (journalFileDay(file.fileName()).isValid() && file.isFile())
            names << file.fileName();
    }
    return names; // the names sort as their days do
}

JournalFileLines splitJournalLines(const QByteArray& bytes) {
    JournalFileLines result;
    qsizetype start = 0;
    for (qsizetype eol; (eol = bytes.indexOf('\n', start)) >= 0; start = eol + 1)
        result.lines << bytes.mid(start, eol - start);
    // "a\nb" gives "a" and "b" with the flag set, "a\n" gives "a" alone without it, and no bytes
    // give no lines.
    if (start < bytes.size()) {
        result.lines << bytes.mid(start);
        result.lastLineUnended = true;
    }
    return result;
}

#ifdef Q_OS_WIN

bool syncToDisk(QFile& file) {
    // QFile's own buffer goes to the system first; a sync alone would miss what is still in it.
    if (!file.flush())
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool syncFolder(const QString&) {
    return true;
}

#else

bool syncToDisk(QFile& file) {
    return file.flush() && ::fdatasync(file.handle()) == 0;
}

bool syncFolder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

#endif

} // namespace kelvarin
