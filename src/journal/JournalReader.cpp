#include "journal/JournalReader.h"

#include "journal/JournalFiles.h"

#include <QDir>
#include <QFile>

namespace kelvarin {

namespace {

// The number of the first whole record of a file; none when it has none.
std::optional<std::uint64_t> firstSeqOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const ParsedJournalLine parsed = parseJournalLine(line);
        if (isReadableRecord(parsed.status))
            return parsed.record.seq;
    }
    return std::nullopt;
}

// The files that can hold records `since` admits, oldest first.
QStringList filesFor(const QString& dir, const JournalSince& since) {
    QStringList files = journalFiles(dir);
    if (since.time) {
        // A record is in the file of its day or, when the clock went back, a later one.
        const QDate first = since.time->toUTC().date();
        while (!files.isEmpty() && journalFileDay(files.first()) < first)
            files.removeFirst();
    } else if (since.seq) {
        // Records are numbered in file order: start at the newest file that begins at or
        // before the first record wanted.
        const QDir folder(dir);
        qsizetype start = 0;
        for (qsizetype i = files.size() - 1; i >= 0; --i) {
            const std::optional<std::uint64_t> first = firstSeqOf(folder.filePath(files[i]));
            if (first && *first <= *since.seq + 1) {
                start = i;
                break;
            }
        }
        files = files.mid(start);
    }
    return files;
}

} // namespace

std::optional<JournalSince> JournalSince::parse(QStringView text) {
    JournalSince since;
    bool isNumber = false;
    const qulonglong seq = text.toULongLong(&isNumber);
    if (isNumber) {
        since.seq = seq;
        return since;
    }
    const QString t = text.toString();
    QDateTime time;
    if (t.size() == 10) {
        const QDate day = QDate::fromString(t, Qt::ISODate);
        if (day.isValid())
            time = QDateTime(day, QTime(0, 0), Qt::UTC);
    } else {
        time = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (time.isValid() && time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
    }
    if (!time.isValid())
        return std::nullopt;
    since.time = time.toUTC();
    return since;
}

bool JournalSince::admits(const JournalRecord& record) const {
    if (time && record.time < *time)
        return false;
    if (seq && record.seq <= *seq)
        return false;
    return true;
}

QList<JournalRecord> readJournal(const QString& dir, const JournalSince& since, int limit) {
    QList<JournalRecord> records;
    const QDir folder(dir);
    for (const QString& name : filesFor(dir, since)) {
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : splitJournalLines(f.readAll()).lines) {
            if (records.size() >= limit)
                return records;
            // A line that claims a number at or below `since` is passed over unparsed: a
            // reader paging through a long day pays for its page, not for the day before it.
            if (since.seq && !since.time) {
                const std::optional<std::uint64_t> claimed = journalClaimedSeq(line);
                if (claimed && *claimed <= *since.seq)
                    continue;
            }
            const ParsedJournalLine parsed = parseJournalLine(line);
            if (isReadableRecord(parsed.status) && since.admits(parsed.record))
                records << parsed.record;
        }
    }
    return records;
}

JournalDay readJournalDay(const QString& dir, QDate day, const QTimeZone& zone) {
    const QDateTime from(day, QTime(0, 0), zone);
    const QDateTime to(day.addDays(1), QTime(0, 0), zone);
    const QDate firstFileDay = from.toUTC().date();
    JournalDay result;
    const QDir folder(dir);
    for (const QString& name : journalFiles(dir)) {
        if (journalFileDay(name) < firstFileDay)
            continue;
        result.files << name;
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            result.unreadable << JournalPlace{name, 0};
            continue;
        }
        qint64 lineNumber = 0;
        for (const QByteArray& line : splitJournalLines(f.readAll()).lines) {
            ++lineNumber;
            const ParsedJournalLine parsed = parseJournalLine(line);
            if (!isReadableRecord(parsed.status))
                result.unreadable << JournalPlace{name, lineNumber};
            else if (parsed.record.time >= from && parsed.record.time < to)
                result.records << parsed.record;
        }
    }
    return result;
}

} // namespace kelvarin
