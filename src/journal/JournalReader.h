#pragma once

#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <cstdint>
#include <optional>

namespace kelvarin {

// Where a reading of the journal starts: every record, the records at or after a time, or
// the records after a record number (what a reader that has seen record N asks for next).
struct JournalSince {
    std::optional<QDateTime> time;    // records with a time at or after this
    std::optional<std::uint64_t> seq; // records numbered above this

    // A record number ("120"), or a UTC date or time in ISO 8601 ("2025-03-04",
    // "2025-03-04T05:06", "2025-03-04T05:06:07.089Z"; without a zone it is UTC). Nothing
    // when the text is neither.
    static std::optional<JournalSince> parse(QStringView text);
    bool admits(const JournalRecord& record) const;
};

// The whole records that `since` admits, oldest first, at most `limit` of them. Lines that
// are no whole record are passed over; keyed records are taken as they stand (a reader has no
// key); the chain is not checked here (verifyJournal does).
QList<JournalRecord> readJournal(const QString& dir, const JournalSince& since, int limit);

// What the journal holds of one day.
struct JournalDay {
    QList<JournalRecord> records; // the day's whole records, in the order written
    QStringList files;            // the files read; none when the journal has none of the day
    // Lines of those files that are no whole record (cut short, altered, no record's
    // fields), and files that could not be read (line 0).
    QList<JournalPlace> unreadable;
};
// The records whose time falls on `day` in `zone` (an operator's "today" is a local day,
// the files are UTC days). The files read are those of the UTC days the day touches, and any
// newer one, where records go on when the clock went back.
JournalDay readJournalDay(const QString& dir, QDate day,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kelvarin
