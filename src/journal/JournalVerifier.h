#pragma once

#include "journal/JournalFiles.h"
#include "journal/JournalNotes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kelvarin {

struct JournalVerifyOptions {
    // The journal's key (JournalKey.h): keyed records are checked with it, and once a record
    // is keyed every later one must be. Without it a keyed record's hash cannot be checked:
    // its place in the chain (prev, number) is, and the verdict says it is not a full check.
    QByteArray key;
    // A hash noted outside the journal (a copy of "last hash" that verify printed): some
    // record must have it, else records were removed from the end or the end was changed.
    QByteArray expectHead;
};

// What `verify` found in a journal.
struct JournalVerdict {
    std::uint64_t records = 0; // whole records checked before the first break (or all)
    // The first break of the chain and why; none when the chain is intact. Line 0: the file
    // as a whole; no file: the journal as a whole.
    std::optional<JournalPlace> breakAt;
    QString why;
    // Lines cut short by a crash: the very last line of the journal, or a line a "torn"
    // record after it tells of.
    QList<JournalPlace> torn;
    // The first record checked: 1, unless the files before it were pruned (KeepDays).
    std::uint64_t firstSeq = 0;
    std::optional<JournalPruned> prunedBefore; // the pruning that tells of the files before
    QByteArray lastHash;                       // of the last whole record
    std::uint64_t keyed = 0;                   // records checked with the key
    std::uint64_t unchecked = 0; // keyed records whose hash was not checked: no key given
    // Every "pruned" record of the chain checked: what it says was removed. Without a key a
    // pruning can be forged (files removed, such a record appended), so each is told.
    struct Pruning {
        std::uint64_t seq = 0;
        QDateTime time;
        JournalPruned what;
    };
    QList<Pruning> prunings;
    std::optional<std::uint64_t> headSeq; // the record with the expected hash
    std::uint64_t afterHead = 0;          // records checked after it
    // After the first break: where the program began a new segment ("break" records), and
    // how the chain goes on from there.
    QStringList later;

    bool intact() const { return !breakAt.has_value(); }
    // Intact, and every hash checked (no keyed record read without the key).
    bool fullyChecked() const { return intact() && unchecked == 0; }
    // "N records, chain intact" (with lines for torn lines, where the chain starts, keyed
    // records, each pruning, the expected hash and the last hash), or "keyed: N records, ...
    // not a full check" in its place when keyed records were read without the key, or
    // "<file> line <n>: <why>" with the count checked before it and what follows the break.
    QString text() const;
};

// Checks the chain across every journal file in the folder, oldest first.
//
// Each whole record must name the hash of the whole record before it (across files: the
// last one of the file before) and its number must follow that record's (a record of the
// journal itself may skip numbers); its own hash must match its content. The first record
// must be the first ever (record 1 after 64 zeros), or follow the last record a "pruned"
// record names. A line that is no whole record is accepted as the very last line of the
// journal (a crash cut it short) or before a "torn" record naming it, nowhere else; a blank
// line never. A file with no whole record was emptied. A "break" record is a break (the
// program found the end not verifying at start) after which checking goes on.
JournalVerdict verifyJournal(const QString& dir, const JournalVerifyOptions& options = {});

} // namespace kelvarin
