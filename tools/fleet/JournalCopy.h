#pragma once

// One station's journal kept away from the station: every record it publishes, appended as
// the very line the station wrote (its hash untouched) to day files named and chosen as the
// station's own journal does, so that `kelvarin-journal verify` checks the copy and a
// comparison with the station's journal finds what was removed or rewritten there.
//
// The copy takes a record only when it chains onto the copy's last one (the next number,
// `prev` its hash). One that does not is kept aside (in the file "kept-aside" beside the day
// files, never in the chain) and told as a break; the copy goes on with the records that
// chain, so that one forged record never stops it. After a real hole (records the broker
// lost) the station's records chain among themselves but not onto the copy: when BridgeRun
// of them in a row, ahead of the copy, arrive with nothing chaining in between, the copy
// takes them and the hole shows as a gap.

#include "JournalChainCheck.h"
#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

namespace kelvarin::fleet {

struct CopyOutcome {
    enum class Kind {
        Appended,   // in the copy; `step`: First, Next, or Gap (a run taken after a hole)
        Repeat,     // seen before: dropped
        KeptAside,  // does not chain (`step`: Gap, Broken, GoesBack): not in the copy
        Unreadable, // no whole record (cut, altered, not a record's fields): not copied
        WriteFailed // the copy could not be written: `error`
    };
    Kind kind = Kind::Appended;
    ChainStep step = ChainStep::First;
    JournalRecord record;             // when the line was a whole record
    std::uint64_t lastSeqBefore = 0;  // the copy's last number before this record
    std::uint64_t firstTaken = 0;     // Appended: the first number taken (a run's first)
    std::vector<JournalRecord> taken; // Appended: every record this line put into the copy
    QString error;
};

class JournalCopy {
public:
    // Records in a row that chain among themselves, ahead of the copy, taken after a hole.
    static constexpr std::size_t BridgeRun = 3;
    // The file of records kept aside stops growing here (they are still counted).
    static constexpr qint64 MaxAsideBytes = 16 * 1024 * 1024;

    explicit JournalCopy(QString dir);

    // Creates the folder when missing and takes up the chain where the copy ends (the
    // newest day file's whole records). False, with errorString(), when it cannot.
    bool open();
    bool isOpen() const { return opened_; }

    // One line as the station published it (a trailing line end is dropped).
    CopyOutcome take(QByteArray line);

    const QString& dir() const { return dir_; }
    const JournalChainCheck& chain() const { return chain_; }
    // Records kept aside since the copy was opened.
    std::uint64_t keptAside() const { return keptAside_; }
    QString errorString() const { return error_; }

private:
    struct Pending {
        JournalRecord record;
        QByteArray line;
    };
    bool write(const QByteArray& line, QDate day);
    bool append(const JournalRecord& record, const QByteArray& line);
    CopyOutcome keepAside(CopyOutcome outcome, const QByteArray& line);

    QString dir_;
    bool opened_ = false;
    JournalChainCheck chain_;
    QFile file_;
    QDate fileDay_;
    QDate newestDay_;
    QString error_;
    std::vector<Pending> run_; // records kept aside that chain among themselves, ahead
    std::uint64_t keptAside_ = 0;
};

} // namespace kelvarin::fleet
