#pragma once

#include "journal/JournalRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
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
// are no whole record are passed over; the chain is not checked here (verifyJournal does).
QList<JournalRecord> readJournal(const QString& dir, const JournalSince& since, int limit);

} // namespace kelvarin
