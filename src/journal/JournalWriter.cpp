#include "journal/JournalWriter.h"

#include "journal/JournalFiles.h"

#include <QDir>

namespace kelvarin {

namespace {

// Whether the file's last byte is something other than a line end.
bool lastLineUnended(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.isSequential() || f.size() == 0 || !f.seek(f.size() - 1))
        return false;
    char last = '\n';
    return f.getChar(&last) && last != '\n';
}

} // namespace

JournalWriter::JournalWriter(const QString& dir, int keepDays)
    : dir_(dir), keepDays_(keepDays), lastHash_(journalGenesisHash()) {}

bool JournalWriter::fail(const QString& text) {
    error_ = text;
    return false;
}

bool JournalWriter::open(QDate today) {
    opened_ = false;
    file_.close();
    fileDay_ = {};
    if (!QDir().mkpath(dir_))
        return fail(QStringLiteral("Cannot create the journal folder %1").arg(dir_));
    const QDir dir(dir_);
    const QStringList files = journalFiles(dir_);
    lastSeq_ = 0;
    lastHash_ = journalGenesisHash();
    newestDay_ = files.isEmpty() ? QDate() : journalFileDay(files.last());
    bool found = false;
    for (auto name = files.crbegin(); name != files.crend() && !found; ++name) {
        QFile f(dir.filePath(*name));
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read %1: %2").arg(f.fileName(), f.errorString()));
        const JournalFileLines file = splitJournalLines(f.readAll());
        for (auto line = file.lines.crbegin(); line != file.lines.crend(); ++line) {
            const ParsedJournalLine parsed = parseJournalLine(*line);
            if (parsed.status == JournalLineStatus::Whole) {
                lastSeq_ = parsed.record.seq;
                lastHash_ = parsed.record.hash;
                found = true;
                break;
            }
        }
    }
    removeOldFiles(today);
    opened_ = true;
    return true;
}

void JournalWriter::removeOldFiles(QDate today) {
    if (keepDays_ <= 0 || !today.isValid())
        return;
    const QDate oldestKept = today.addDays(-keepDays_);
    const QDir dir(dir_);
    for (const QString& name : journalFiles(dir_)) {
        if (journalFileDay(name) < oldestKept && journalFileDay(name) != fileDay_)
            QFile::remove(dir.filePath(name));
    }
}

bool JournalWriter::openDayFile(QDate day) {
    file_.close();
    fileDay_ = {};
    file_.setFileName(QDir(dir_).filePath(journalFileName(day)));
    const bool existed = file_.exists();
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(
            QStringLiteral("Cannot open %1: %2").arg(file_.fileName(), file_.errorString()));
    if (!existed && !syncFolder(dir_))
        return fail(QStringLiteral("Cannot write the journal folder %1 through").arg(dir_));
    unended_ = lastLineUnended(file_.fileName());
    fileDay_ = day;
    if (!newestDay_.isValid() || day > newestDay_)
        newestDay_ = day;
    removeOldFiles(day);
    return true;
}

bool JournalWriter::append(JournalRecord& record) {
    if (!opened_ && !open())
        return false;
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTimeUtc();
    record.time = record.time.toUTC();
    QDate day = record.time.date();
    if (newestDay_.isValid() && day < newestDay_)
        day = newestDay_;
    if (day != fileDay_ && !openDayFile(day))
        return false;

    record.seq = lastSeq_ + 1;
    record.prev = lastHash_;
    record.hash = journalHashOf(journalContent(record));
    QByteArray bytes = unended_ ? QByteArrayLiteral("\n") : QByteArray();
    bytes += journalLine(record);
    bytes += '\n';
    if (file_.write(bytes) != bytes.size() || !syncToDisk(file_)) {
        const QString text =
            QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        // Part of the line may be in the file: the next record starts on a line of its own,
        // in a file opened afresh.
        file_.close();
        fileDay_ = {};
        return fail(text);
    }
    unended_ = false;
    lastSeq_ = record.seq;
    lastHash_ = record.hash;
    return true;
}

} // namespace kelvarin
