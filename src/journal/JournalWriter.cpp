/*
 * Keeps a hash-chained journal in day files and, on opening, reads it backwards to find where the
 * chain goes on. open() resets the state, loads the key and runs checkTail(), which leaves either
 * the last record's number and hash or a break to be written, and any torn lines to be named.
 * append() puts the records that notesDue() owes before the caller's, numbers and hashes them in
 * one pass and hands writeLines() a single block of bytes. The chain members move on only after
 * that write succeeds, so a failed append leaves the same notes due.
 */
#include "journal/JournalWriter.h"

#include "journal/JournalFiles.h"
#include "journal/JournalKey.h"
#include "journal/JournalNotes.h"

#include <QDir>

#include <algorithm>

namespace kelvarin {

namespace {

// Whether the file's last byte is something other than a line end.
bool lastLineUnended(const QString& path) {
    QFile f(path);
    // An empty file counts as ended, so the first line written to it gets no line end in front.
    if (!f.open(QIODevice::ReadOnly) || f.isSequential() || f.size() == 0 || !f.seek(f.size() - 1))
        return false;
    char last = '\n';
    return f.getChar(&last) && last != '\n';
}

// The lines of the journal from its end backwards, file by file, each read when reached.
class BackwardLines {
public:
    // file_ starts one past the last index and line_ below zero, so the first previous() steps
    // onto the newest file: with 3 files, index 2.
    BackwardLines(const QString& dir, const QStringList& files)
        : dir_(dir), files_(files), file_(files.size()) {}

    // False at the start of the journal, or when a file cannot be read (error()).
    bool previous(JournalPlace& place, QByteArray& line) {
        // A loop, not a single step, because a file may yield no lines and the walk must then pass
        // on to the one before it.
        while (line_ < 0) {
            if (--file_ < 0)
                return false;
            QFile f(dir_.filePath(files_[file_]));
            if (!f.open(QIODevice::ReadOnly)) {
                error_ = QStringLiteral("Cannot read %1: %2").arg(f.fileName(), f.errorString());
                // Ends the walk for good: later calls also return false, instead of skipping the
                // unreadable file and going on with an older one.
                file_ = -1;
                return false;
            }
            lines_ = splitJournalLines(f.readAll()).lines;
            line_ = lines_.size() - 1;
        }
        place = {files_[file_], line_ + 1};
        line = lines_[line_--];
        return true;
    }
    QString error() const { return error_; }

private:
    QDir dir_;
    QStringList files_;
    qsizetype file_;
    QByteArrayList lines_;
    qsizetype line_ = -1;
    QString error_;
};

// A blank line also parses as Incomplete, but it is no cut-off record, so it is kept out here and
// reaches tailFault() instead.
bool isTornLine(const QByteArray& line, const QByteArray& key) {
    return !line.isEmpty() && parseJournalLine(line, key).status == JournalLineStatus::Incomplete;
}

// Why the journal's last record does not verify; empty when it does. `before`: the record
// line before it (torn lines passed over), none when it is the first.
QString tailFault(const ParsedJournalLine& last, const std::optional<ParsedJournalLine>& before,
                  bool keyed) {
    const JournalRecord& r = last.record;
    switch (last.status) {
    // checkTail() has already passed over the torn lines, so the only Incomplete line that can
    // arrive here is an empty one.
    case JournalLineStatus::Incomplete:
        return QStringLiteral("a blank line");
    case JournalLineStatus::Malformed:
        return QStringLiteral("not a journal record: ") + last.why;
    case JournalLineStatus::Altered:
        return QStringLiteral("record %1 does not match its hash").arg(r.seq);
    case JournalLineStatus::Unchecked:
        return QStringLiteral("record %1 is keyed, and no key is set to check it").arg(r.seq);
    case JournalLineStatus::Whole:
        break;
    }
    // The first record has nothing to be compared with, and a break note starts a new segment, so
    // its link to the line before it is not checked.
    if (!before || isBreakNote(r))
        return {};
    // An altered predecessor still goes on to the comparisons below, which use the hash and number
    // it states.
    if (!isReadableRecord(before->status) && before->status != JournalLineStatus::Altered)
        return QStringLiteral("the line before record %1 is no record").arg(r.seq);
    if (r.prev != before->record.hash)
        return QStringLiteral("record %1 does not follow the record before it").arg(r.seq);
    // Numbers must rise but may leave gaps, because notes can jump above claimed numbers: 7 after
    // 4 passes, 4 after 4 does not.
    if (r.seq <= before->record.seq)
        return QStringLiteral("record %1 is numbered out of order").arg(r.seq);
    // Only the step from keyed to unkeyed is a fault. A journal may begin unkeyed and go on keyed
    // once a key is set.
    if (keyed && !r.keyed && before->record.keyed)
        return QStringLiteral("record %1 is not keyed, after keyed records").arg(r.seq);
    return {};
}

} // namespace

JournalWriter::JournalWriter(const QString& dir, int keepDays, const QByteArray& key)
    : dir_(dir), keepDays_(keepDays), key_(key), lastHash_(journalGenesisHash()) {}

bool JournalWriter::fail(const QString& text) {
    error_ = text;
    return false;
}

bool JournalWriter::open() {
    // Cleared first, so that any failure below leaves the writer closed and the next append()
    // tries to open it again.
    opened_ = false;
    file_.close();
    fileDay_ = {};
    prunedFor_ = {};
    lastSeq_ = 0;
    lastHash_ = journalGenesisHash();
    seqFloor_ = 0;
    lastRecord_.reset();
    lastLightRecord_.reset();
    endedCleanly_ = true;
    tailProblem_.clear();
    tailBreak_.reset();
    tornTail_.clear();
    if (!keyFile_.isEmpty()) {
        const JournalKeyRead read = readJournalKeyFile(keyFile_);
        if (!read.ok())
            return fail(read.error);
        key_ = read.key;
    }
    if (!QDir().mkpath(dir_))
        return fail(QStringLiteral("Cannot create the journal folder %1").arg(dir_));
    const QStringList files = journalFiles(dir_);
    // Relies on journalFiles() listing the oldest day first, as do the backward walk and the
    // pruning.
    newestDay_ = files.isEmpty() ? QDate() : journalFileDay(files.last());
    if (!checkTail(files))
        return false;
    opened_ = true;
    return true;
}

// One backward reader serves every step, each going on where the one before stopped: torn lines at
// the end, the last record, the record before it, then either the newest light change or the last
// whole record.
bool JournalWriter::checkTail(const QStringList& files) {
    BackwardLines back(dir_, files);
    JournalPlace place;
    QByteArray line;
    std::uint64_t claimed = 0;
    const auto claim = [&claimed](const QByteArray& l) {
        claimed = std::max(claimed, journalClaimedSeq(l).value_or(0));
    };
    QList<TornLine> torn;
    bool found = false;
    while (back.previous(place, line)) {
        claim(line);
        if (!isTornLine(line, key_)) {
            found = true;
            break;
        }
        // The walk goes backwards, so prepending restores file order, and the torn notes are later
        // written in that order.
        torn.prepend({place, line});
    }
    if (!back.error().isEmpty())
        return fail(back.error());
    // Covers the torn lines and the last record. If record 41 is followed by a torn line claiming
    // 42, the torn note becomes 43 and the caller's record 44.
    seqFloor_ = claimed;
    tornTail_ = torn;
    endedCleanly_ = torn.isEmpty();
    if (!found)
        return true; // no record yet, at most torn lines

    // Copied because the search for the record before overwrites both variables.
    const JournalPlace lastPlace = place;
    const QByteArray lastLine = line;
    const ParsedJournalLine last = parseJournalLine(line, key_);
    std::optional<ParsedJournalLine> before;
    while (back.previous(place, line)) {
        if (!isTornLine(line, key_)) {
            before = parseJournalLine(line, key_);
            break;
        }
    }
    if (!back.error().isEmpty())
        return fail(back.error());

    tailProblem_ = tailFault(last, before, !key_.isEmpty());
    if (tailProblem_.isEmpty()) {
        lastSeq_ = last.record.seq;
        lastHash_ = last.record.hash;
        lastRecord_ = last.record;
        // Needs both: no torn line after the last record, and that record being the program's
        // stop.
        endedCleanly_ = endedCleanly_ && last.record.kind == JournalKind::Program &&
                        last.record.event == u"stop";
        // The lights last recorded: the newest light change up to the last record.
        for (std::optional<ParsedJournalLine> at = last; at;) {
            if (isReadableRecord(at->status) && at->record.kind == JournalKind::Light) {
                lastLightRecord_ = at->record;
                break;
            }
            at.reset();
            // The record before was already taken from the reader, so it is looked at once here
            // before reading on.
            if (before) {
                at = before;
                before.reset();
            } else if (back.previous(place, line)) {
                at = parseJournalLine(line, key_);
            }
        }
        return back.error().isEmpty() || fail(back.error());
    }

    // The end does not verify: a new segment follows the last whole record before it.
    endedCleanly_ = false;
    // The break note stands for the whole unverified end, so torn lines get no notes of their own;
    // their claimed numbers still count.
    tornTail_.clear();
    tailBreak_ = TailBreak{lastPlace, tailProblem_, journalClaimedSeq(lastLine)};
    // Goes back to the newest record whose own hash matches, gathering numbers on the way. With 50
    // whole and 51 and 52 altered, the break note follows the hash of 50 and is numbered 53. If
    // none is whole, the chain restarts from the genesis hash.
    for (std::optional<ParsedJournalLine> at = before; at;) {
        claimed = std::max(claimed, at->record.seq);
        if (at->status == JournalLineStatus::Whole) {
            lastSeq_ = at->record.seq;
            lastHash_ = at->record.hash;
            break;
        }
        at.reset();
        if (back.previous(place, line))
            at = parseJournalLine(line, key_);
    }
    seqFloor_ = claimed;
    return back.error().isEmpty() || fail(back.error());
}

// Changes no member: append() clears what was due once the notes are written, so a failed write
// gets them again.
QList<JournalRecord> JournalWriter::notesDue(QDate day, QStringList& pruned) const {
    QList<JournalRecord> notes;
    if (tailBreak_)
        notes << breakNote(tailBreak_->place, tailBreak_->why, tailBreak_->claimedSeq);
    else
        for (const TornLine& torn : tornTail_)
            notes << tornNote(torn.place, torn.bytes);
    if (keepDays_ <= 0 || day == prunedFor_)
        return notes; // pruned once a day written, not at every record
    // The limit day itself is kept: with keepDays_ 7 and writing on the 20th, the 13th stays and
    // the 12th goes. As keepDays_ is above zero here, the file being written is never chosen.
    const QDate oldestKept = day.addDays(-keepDays_);
    for (const QString& name : journalFiles(dir_)) {
        if (journalFileDay(name) < oldestKept)
            pruned << name;
    }
    if (pruned.isEmpty())
        return notes;
    // The record the oldest file kept follows: the last one of the files removed.
    JournalPruned what{pruned.size(), pruned.first(), pruned.last(), 0, journalGenesisHash()};
    BackwardLines back(dir_, pruned);
    JournalPlace place;
    QByteArray line;
    while (back.previous(place, line)) {
        const ParsedJournalLine parsed = parseJournalLine(line, key_);
        // Unreadable lines are passed over. When the removed files hold no readable record, the
        // note keeps number 0 and the genesis hash.
        if (isReadableRecord(parsed.status)) {
            what.lastSeq = parsed.record.seq;
            what.lastHash = parsed.record.hash;
            break;
        }
    }
    if (!back.error().isEmpty()) {
        pruned.clear(); // tried again with the next record
        return notes;
    }
    notes << prunedNote(what);
    return notes;
}

// The content is synced before the rename, so a crash leaves either no day file or one with all
// its lines, at worst with a stray ".new" beside it.
bool JournalWriter::createDayFile(const QString& path, const QByteArray& lines) {
    QFile aside(path + QStringLiteral(".new"));
    const auto failed = [&](const QString& why) {
        aside.close();
        QFile::remove(aside.fileName());
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, why));
    };
    // Truncate discards what an interrupted earlier attempt may have left under this name.
    if (!aside.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(aside.errorString());
    if (aside.write(lines) != lines.size() || !syncToDisk(aside))
        return failed(aside.errorString());
    aside.close();
    if (!QFile::rename(aside.fileName(), path))
        return failed(QStringLiteral("cannot rename %1").arg(aside.fileName()));
    // The new name is an entry in the folder, which needs its own sync to outlast a crash.
    if (!syncFolder(dir_))
        return fail(QStringLiteral("Cannot write the journal folder %1 through").arg(dir_));
    return true;
}

bool JournalWriter::writeLines(QDate day, const QByteArray& lines) {
    if (day != fileDay_ || !file_.isOpen()) {
        file_.close();
        fileDay_ = {};
        const QString path = QDir(dir_).filePath(journalFileName(day));
        // exists() follows links and is false for a dangling one, so the link check sends that
        // case to the plain open below rather than to a rename.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
            if (!createDayFile(path, lines))
                return false;
            if (!newestDay_.isValid() || day > newestDay_)
                newestDay_ = day;
            return true; // opened for the next record
        }
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return fail(
                QStringLiteral("Cannot open %1: %2").arg(file_.fileName(), file_.errorString()));
        unended_ = lastLineUnended(path);
        fileDay_ = day;
    }
    // The added line end closes a cut-off line, so the new record is not glued to its remains.
    const QByteArray bytes = unended_ ? '\n' + lines : lines;
    if (file_.write(bytes) != bytes.size() || !syncToDisk(file_)) {
        const QString text =
            QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        // Part of the lines may be in the file: the next record starts on a line of its own,
        // in a file opened afresh.
        file_.close();
        fileDay_ = {};
        return fail(text);
    }
    unended_ = false;
    return true;
}

bool JournalWriter::append(JournalRecord& record) {
    if (!opened_ && !open())
        return false;
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTimeUtc();
    record.time = record.time.toUTC();
    QDate day = record.time.date();
    // Only the choice of file is held back; the record keeps the time it was given.
    if (newestDay_.isValid() && day < newestDay_)
        day = newestDay_;

    QStringList pruned;
    QList<JournalRecord> batch = notesDue(day, pruned);
    batch << record;
    // The chain is advanced in local copies, so a failed write leaves the members at the last
    // record written.
    std::uint64_t seq = lastSeq_;
    QByteArray hash = lastHash_;
    QByteArray lines;
    for (JournalRecord& r : batch) {
        r.time = record.time;
        r.keyed = !key_.isEmpty();
        // A note of the journal's own goes above every number a line at the end claims.
        r.seq = (r.kind == JournalKind::Journal ? std::max(seq, seqFloor_) : seq) + 1;
        r.prev = hash;
        // The hash is taken from the record as filled in so far, so time, keyed, number and prev
        // must be set before it.
        r.hash = journalHashFor(r, key_);
        seq = r.seq;
        hash = r.hash;
        lines += journalLine(r);
        lines += '\n';
    }
    if (!writeLines(day, lines))
        return false;
    // The caller's record was added last, so it gets back its own number and hash, not those of a
    // note.
    record = batch.last();
    lastSeq_ = seq;
    lastHash_ = hash;
    seqFloor_ = 0;
    tailBreak_.reset();
    tornTail_.clear();
    prunedFor_ = day;
    // Files go only after the note naming them is on the disk, so a crash in between leaves extra
    // files, not an unexplained gap.
    if (!pruned.isEmpty()) {
        for (const QString& name : pruned)
            QFile::remove(QDir(dir_).filePath(name));
        syncFolder(dir_);
    }
    return true;
}

} // namespace kelvarin
