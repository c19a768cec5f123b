#pragma once

#include "journal/JournalFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin {

// What `verify` found in a journal.
struct JournalVerdict {
    std::uint64_t records = 0; // whole records checked before the first break (or all)
    // The first break of the chain and why; none when the chain is intact.
    std::optional<JournalPlace> breakAt;
    QString why;
    // Lines cut short by a crash: lines that are no whole record, around which the chain
    // runs on unbroken (or after which no record follows).
    QList<JournalPlace> torn;
    // The first record checked: 1, unless the files before it were removed (KeepDays).
    std::uint64_t firstSeq = 0;
    QByteArray lastHash; // of the last whole record

    bool intact() const { return !breakAt.has_value(); }
    // "N records, chain intact" (with lines for torn lines and where the chain starts), or
    // "<file> line <n>: <why>" with the count checked before it.
    QString text() const;
};

// Checks the chain across every journal file in the folder, oldest first.
//
// Each whole record must name the hash of the whole record before it (across files: the
// last one of the file before); its own hash must match its content. A line that is no
// whole record (a cut JSON line, an empty line) is a torn line when the next whole record
// follows the whole record before it, or when no whole record follows; otherwise it is the
// break. The first record of the oldest file starts the chain whatever it names, as older
// files may have been removed for their age: it is reported when it is not the first
// record ever.
JournalVerdict verifyJournal(const QString& dir);

} // namespace kelvarin
