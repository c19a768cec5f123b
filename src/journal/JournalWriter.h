#pragma once

#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin {

// Appends records to the journal in a folder: one file per UTC day ("YYYY-MM-DD.jsonl"),
// each record chained to the one before (see JournalRecord) and written through to the disk
// before append() returns. A day's file is made whole with its first write (written aside,
// then renamed), so no journal file is ever empty.
//
// At open the writer checks the journal's last record: its hash, and that it follows the
// record before it. When it does not verify, the next append writes a "break" record first
// (see JournalNotes.h), numbered above every number the files hold, and the chain goes on
// from it. A crash can leave the last line cut short: the writer leaves it as it is, and the
// next append ends it with a line end and writes a "torn" record naming it before its own.
// When the clock goes back across midnight, records go on into the newest file rather than
// into an older day's.
class JournalWriter {
public:
    // `keepDays`: files of days more than this many days before the day being written are
    // removed, after a "pruned" record naming them; 0 keeps every file. `key`: the journal's
    // key (JournalKey.h); with one every record's hash is keyed.
    JournalWriter(const QString& dir, int keepDays, const QByteArray& key = {});

    // The journal's key is read from this file ([Journal] KeyFile) at every open(), in place
    // of a key given to the constructor; a file that cannot be used fails open() (and so
    // every append() until it can): never a journal written without the key asked for.
    void setKeyFile(const QString& path) { keyFile_ = path; }

    // Reads the key file when one is set, creates the folder when missing and checks the
    // end of the journal. False, with errorString(), when the key file cannot be used, the
    // folder cannot be made or a file cannot be read.
    bool open();
    bool isOpen() const { return opened_; }

    // Gives the record its number, `prev` and `hash` (and the time now, when it has none),
    // appends its line to the file of its day, after the records of the journal itself that
    // are due (break, torn, pruned), and writes them through to the disk; then removes the
    // files pruned. Opens the journal first when it is not. False, with errorString(), when
    // any of it failed: nothing was added to the chain and the next record follows the last
    // one written.
    bool append(JournalRecord& record);

    QString errorString() const { return error_; }
    QString dir() const { return dir_; }
    std::uint64_t lastSeq() const { return lastSeq_; }
    QByteArray lastHash() const { return lastHash_; }

    // What open() found at the end of the journal (before anything this run appended).
    // The last record, when the end verified; none for a journal with no record yet, or when
    // the end did not verify (tailProblem()).
    const std::optional<JournalRecord>& lastRecord() const { return lastRecord_; }
    // The newest light change up to that record: the lights last recorded. None as above,
    // or when the journal holds no light change.
    const std::optional<JournalRecord>& lastLightRecord() const { return lastLightRecord_; }
    // The run before ended with its "stop" record (or the journal has no record yet), and the
    // end verified with nothing cut short after it.
    bool previousRunEndedCleanly() const { return endedCleanly_; }
    // Why the end of the journal did not verify at open; empty when it did.
    QString tailProblem() const { return tailProblem_; }

private:
    struct TornLine {
        JournalPlace place;
        QByteArray bytes;
    };
    struct TailBreak {
        JournalPlace place;
        QString why;
        std::optional<std::uint64_t> claimedSeq;
    };

    bool checkTail(const QStringList& files);
    QList<JournalRecord> notesDue(QDate day, QStringList& pruned) const;
    bool writeLines(QDate day, const QByteArray& lines);
    bool createDayFile(const QString& path, const QByteArray& lines);
    bool fail(const QString& text);

    QString dir_;
    int keepDays_;
    QByteArray key_;
    QString keyFile_;
    bool opened_ = false;
    QFile file_;
    QDate fileDay_;        // the day of the open file
    QDate newestDay_;      // the newest file's day, when there is one
    QDate prunedFor_;      // the day written when files were last pruned
    bool unended_ = false; // the open file's last line has no line end
    std::uint64_t lastSeq_ = 0;
    QByteArray lastHash_;
    std::uint64_t seqFloor_ = 0; // the highest number a line at the end claims
    std::optional<JournalRecord> lastRecord_;
    std::optional<JournalRecord> lastLightRecord_;
    bool endedCleanly_ = true;
    QString tailProblem_;
    std::optional<TailBreak> tailBreak_; // a break record is due
    QList<TornLine> tornTail_;           // torn records are due
    QString error_;
};

} // namespace kelvarin
