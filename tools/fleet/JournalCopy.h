#pragma once

// One station's journal kept away from the station: every record it publishes, appended as
// the very line the station wrote (its hash untouched) to day files named and chosen as the
// station's own journal does, so that `kelvarin-journal verify` checks the copy and a
// comparison with the station's journal finds what was removed or rewritten there.

#include "JournalChainCheck.h"
#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>
#include <cstdint>

namespace kelvarin::fleet {

struct CopyOutcome {
    enum class Kind {
        Appended,   // in the copy; `step` says how it joins the chain (First, Next, Gap, Broken)
        Repeat,     // seen before: dropped
        GoesBack,   // an older number with another hash: not copied, the copy keeps the old
        KeptAside,  // a jump past MaxGap numbers (a forged number): not copied, the copy goes on
        Unreadable, // no whole record (cut, altered, not a record's fields): not copied
        WriteFailed // the copy could not be written: `error`
    };
    Kind kind = Kind::Appended;
    ChainStep step = ChainStep::First;
    JournalRecord record;            // when the line was a whole record
    std::uint64_t lastSeqBefore = 0; // the last number seen before this record
    QString error;
};

class JournalCopy {
public:
    // More records missing at once than a broker could have dropped: the record is taken for
    // a forgery, since copied it would make every later true record look old.
    static constexpr std::uint64_t MaxGap = 100000;

    explicit JournalCopy(QString dir);

    // Creates the folder when missing and takes up the chain where the copy ends (the
    // newest day file's whole records). False, with errorString(), when it cannot.
    bool open();
    bool isOpen() const { return opened_; }

    // One line as the station published it (a trailing line end is dropped).
    CopyOutcome take(QByteArray line);

    const QString& dir() const { return dir_; }
    const JournalChainCheck& chain() const { return chain_; }
    QString errorString() const { return error_; }

private:
    bool write(const QByteArray& line, QDate day);

    QString dir_;
    bool opened_ = false;
    JournalChainCheck chain_;
    QFile file_;
    QDate fileDay_;
    QDate newestDay_;
    QString error_;
};

} // namespace kelvarin::fleet
