#pragma once

#include "journal/JournalRecord.h"

#include <QDate>
#include <QFile>
#include <QString>
#include <cstdint>

namespace kelvarin {

// Appends records to the journal in a folder: one file per UTC day ("YYYY-MM-DD.jsonl"),
// each record chained to the one before (see JournalRecord) and written through to the disk
// before append() returns.
//
// A crash can leave the last line of a file cut short. The writer leaves such a line as it
// is: it ends it with a line end and goes on from the last whole record before it, so the
// cut line stays to be seen and `verify` reports it as torn (the chain runs on around it).
// When the clock goes back across midnight, records go on into the newest file rather than
// into an older day's.
class JournalWriter {
public:
    // `keepDays`: files of days more than this many days before the day being written are
    // removed; 0 keeps every file.
    JournalWriter(const QString& dir, int keepDays);

    // Creates the folder when missing, finds the last whole record of the newest file that
    // has one, and removes the files older than keepDays before `today`. False, with
    // errorString(), when the folder cannot be made or read.
    bool open(QDate today = QDateTime::currentDateTimeUtc().date());
    bool isOpen() const { return opened_; }

    // Gives the record its number, `prev` and `hash` (and the time now, when it has none),
    // appends its line to the file of its day and writes it through to the disk. Opens the
    // journal first when it is not. False, with errorString(), when any of it failed: the
    // record is not in the journal and the next one follows the last record written.
    bool append(JournalRecord& record);

    QString errorString() const { return error_; }
    QString dir() const { return dir_; }
    std::uint64_t lastSeq() const { return lastSeq_; }
    QByteArray lastHash() const { return lastHash_; }

private:
    bool openDayFile(QDate day);
    void removeOldFiles(QDate today);
    bool fail(const QString& text);

    QString dir_;
    int keepDays_;
    bool opened_ = false;
    QFile file_;
    QDate fileDay_;        // the day of the open file
    QDate newestDay_;      // the newest file's day, when there is one
    bool unended_ = false; // the open file's last line has no line end
    std::uint64_t lastSeq_ = 0;
    QByteArray lastHash_;
    QString error_;
};

} // namespace kelvarin
