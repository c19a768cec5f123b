#pragma once

#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin {

// The records the journal writes of itself (kind "journal"), so that `verify` can tell a
// crash, a damaged end found at start, and pruning by KeepDays from tampering. Each is
// chained like every record; its facts say what it tells of.

// "torn": a line that is no whole record, left by a crash (facts: file, line, bytes, sha256
// of its bytes). Written before the first record after it; a line that is no whole record
// is accepted before such a note, or as the very last line of the journal, and nowhere else.
JournalRecord tornNote(const JournalPlace& place, const QByteArray& bytes);
bool isTornNote(const JournalRecord& record);
bool noteTellsOfTorn(const JournalRecord& note, const JournalPlace& place, const QByteArray& bytes);
// The file a torn note names.
QString tornNoteFile(const JournalRecord& note);

// "break": the writer found the end of the journal not verifying at start (facts: file,
// line, why, and claimedSeq, the number the line claimed when it claimed one) and starts a
// new segment. The note's number is above any the files hold; its `prev` is the hash of the
// last record that verified (64 zeros when none did).
JournalRecord breakNote(const JournalPlace& place, const QString& why,
                        std::optional<std::uint64_t> claimedSeq);
bool isBreakNote(const JournalRecord& record);
QString breakNoteWhy(const JournalRecord& note);

// "pruned": files removed for their age (facts: files, first, last, lastSeq and lastHash of
// the last record they held), written before they are removed. The oldest record kept must
// follow that last record.
struct JournalPruned {
    qint64 files = 0;
    QString first; // the oldest file removed
    QString last;  // the newest file removed
    std::uint64_t lastSeq = 0;
    QByteArray lastHash;
};
JournalRecord prunedNote(const JournalPruned& pruned);
std::optional<JournalPruned> prunedOf(const JournalRecord& record);

} // namespace kelvarin
