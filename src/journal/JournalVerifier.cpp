/*
 * Checks a journal's hash chain from the oldest file to the newest and words the result for a
 * reader. The files are read twice: a first pass finds the newest record of pruning, because the
 * record that justifies where the chain starts lies further along in it, and a second pass feeds
 * the lines to a checker in order. A line is accepted, held back until a later record explains it,
 * or reported as a break, after which only a "break" record sets the checking going again. The
 * checker's closing step must run after the last file, since a line still held back is judged
 * there.
 */
#include "journal/JournalVerifier.h"

#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"

#include <QDir>
#include <QFile>

namespace kelvarin {

namespace {

QString placeText(const JournalPlace& place) {
    if (place.file.isEmpty())
        return QStringLiteral("the journal");
    if (place.line == 0)
        return place.file;
    return QStringLiteral("%1 line %2").arg(place.file).arg(place.line);
}

const QString TornWhy = QStringLiteral(
    "not a whole record, and no record after it tells of it (a crash cuts short only the "
    "very last line)");

// The chain's state carried from line to line and file to file. Files must come in the order of
// the list given to the constructor, and `verdict` is complete only after `end()`.
class ChainCheck {
public:
    JournalVerdict verdict;

    ChainCheck(const JournalVerifyOptions& options, std::optional<JournalPruned> pruned,
               QStringList files)
        : options_(options), pruned_(std::move(pruned)), files_(std::move(files)) {}

    void file(const QString& name, const QByteArray& bytes) {
        const JournalFileLines lines = splitJournalLines(bytes);
        // `files_` cannot be empty here, as `name` is taken from the same list.
        const bool newest = name == files_.last();
        const bool wasBroken = broken_;
        qsizetype whole = verdict.records + segmentRecords_;
        for (qsizetype i = 0; i < lines.lines.size(); ++i)
            line({name, i + 1}, lines.lines[i]);
        whole = verdict.records + segmentRecords_ - whole;
        // Overwritten with each file, so that after the last one it names the journal's last line,
        // which `end()` compares a held line with.
        lastPlace_ = {name, lines.lines.size()};
        // A file with no whole record, but for the newest file holding one line cut short
        // (a crash as the file was begun, by versions that began files in place).
        const bool tornOnly = newest && lines.lines.size() == 1 && pending_.size() == 1;
        // A file passed while the checker is broken has its records skipped, not accepted, so it
        // is not reported a second time as emptied.
        if (whole == 0 && !wasBroken && !broken_ && !tornOnly)
            breakAt({name, 0}, QStringLiteral("holds no whole record: emptied, or its records "
                                              "removed"));
    }

    void cannotRead(const QString& name, const QString& why) {
        breakAt({name, 0}, QStringLiteral("cannot be read: ") + why);
    }

    // Judges what only the end of the journal can settle: a held line that no record followed, a
    // key that matched nothing, an expected hash not met.
    void end() {
        if (!broken_) {
            if (pending_.size() == 1 && pending_.first().place == lastPlace_)
                verdict.torn << pending_.takeFirst().place;
            if (!pending_.isEmpty())
                breakAt(pending_.first().place, TornWhy);
        }
        // `started_` keeps a journal without records from failing here: with nothing written, the
        // lack of a keyed record proves nothing.
        if (!broken_ && !options_.key.isEmpty() && started_ && verdict.keyed == 0)
            breakAt({}, QStringLiteral("no record is keyed with this key: written without it, "
                                       "or by someone without it"));
        if (!options_.expectHead.isEmpty() && !verdict.headSeq)
            breakAt({}, QStringLiteral("no record has the hash %1 noted outside it: records from "
                                       "it on were removed, cut short or changed")
                            .arg(QString::fromLatin1(options_.expectHead)));
        if (inSegment_ && !broken_)
            verdict.later
                << QStringLiteral("%1 records from there, chain intact").arg(segmentRecords_);
    }

private:
    struct Pending {
        JournalPlace place;
        QByteArray bytes;
    };

    // The first break fills the verdict's place and reason and is never overwritten; further ones
    // are added to `later`. Held lines are dropped, since the chain they waited in has ended, and
    // `line()` then skips everything up to a "break" record.
    void breakAt(const JournalPlace& place, const QString& why) {
        if (!verdict.breakAt) {
            verdict.breakAt = place;
            verdict.why = why;
        } else {
            verdict.later << placeText(place) + QStringLiteral(": ") + why;
        }
        broken_ = true;
        pending_.clear();
    }

    // A "break" record: checking goes on from it.
    void resume(const JournalPlace& place, const JournalRecord& r) {
        // The "break" record is itself reported as a break, even when the lines before it checked
        // out, so a journal holding one is never called intact.
        const QString why =
            QStringLiteral("record %1: the program found the end of the journal not verifying "
                           "at start (%2) and began a new segment")
                .arg(r.seq)
                .arg(breakNoteWhy(r));
        // Sums up the segment that ends here, which must happen before its counter is cleared
        // below.
        if (inSegment_ && !broken_)
            verdict.later
                << QStringLiteral("%1 records from there, chain intact").arg(segmentRecords_);
        if (!verdict.breakAt) {
            verdict.breakAt = place;
            verdict.why = why;
        } else {
            verdict.later << placeText(place) + QStringLiteral(": ") + why;
        }
        // The state is reset before `accept()`, which picks its counter by `inSegment_` and makes
        // this record the one the next must follow. The record's own `prev` and number are not
        // compared with anything.
        broken_ = false;
        inSegment_ = true;
        started_ = true;
        pending_.clear();
        segmentRecords_ = 0;
        keyedInSegment_ = false; // the program may go on without the key after a break
        accept(place, r);
    }

    // Takes a record into the chain. The last hash, number and file move on only here, so a
    // rejected line never becomes the one its successor is measured against.
    void accept(const JournalPlace& place, const JournalRecord& r) {
        // `verdict.records` stops growing at the first "break" record and so keeps meaning the
        // records before the first break.
        if (inSegment_)
            ++segmentRecords_;
        else
            ++verdict.records;
        keyedInSegment_ = keyedInSegment_ || r.keyed;
        if (r.keyed && options_.key.isEmpty())
            ++verdict.unchecked;
        else if (r.keyed)
            ++verdict.keyed;
        if (const std::optional<JournalPruned> pruned = prunedOf(r))
            verdict.prunings << JournalVerdict::Pruning{r.seq, r.time, *pruned};
        // Compared byte for byte, so the case of the hex digits counts. If record 40 has the hash
        // and three more are accepted, `headSeq` is 40 and `afterHead` is 3.
        if (!options_.expectHead.isEmpty() && r.hash == options_.expectHead) {
            verdict.headSeq = r.seq;
            verdict.afterHead = 0;
        } else if (verdict.headSeq) {
            ++verdict.afterHead;
        }
        verdict.lastHash = r.hash;
        lastSeq_ = r.seq;
        lastFile_ = place.file;
    }

    // After record 12 a light record must be number 13, while a record of the journal itself may
    // be 13 or 20, but not 12 or lower.
    bool numberFollows(const JournalRecord& r, std::uint64_t before) const {
        return r.kind == JournalKind::Journal ? r.seq > before : r.seq == before + 1;
    }

    // Whether the first record checked starts the chain: the first record ever, or the one
    // after the records pruned.
    bool startsChain(const JournalRecord& r) {
        if (r.prev == journalGenesisHash() && (r.seq == 1 || r.kind == JournalKind::Journal))
            return true;
        // Both hash and number must fit: if the pruning names record 500 as the last removed, a
        // light record starts the chain only as 501 with that record's hash as `prev`. The match
        // is also noted in the verdict, so this is more than a query.
        if (pruned_ && r.prev == pruned_->lastHash && numberFollows(r, pruned_->lastSeq)) {
            verdict.prunedBefore = pruned_;
            return true;
        }
        return false;
    }

    void line(const JournalPlace& place, const QByteArray& bytes) {
        // The order of the checks below matters: whether the line is readable, then "break"
        // records, keys, held lines, and last the link and the number.
        const ParsedJournalLine parsed = parseJournalLine(bytes, options_.key);
        const JournalRecord& r = parsed.record;
        // An altered "break" record does not end the skipping; its hash must match, or be
        // uncheckable for want of the key.
        if (broken_) {
            if (isReadableRecord(parsed.status) && isBreakNote(r))
                resume(place, r);
            return;
        }
        switch (parsed.status) {
        case JournalLineStatus::Incomplete:
            if (bytes.isEmpty())
                return breakAt(place, QStringLiteral("a blank line (a crash leaves none)"));
            // The bytes are kept along with the place because a "torn" record is matched against
            // both.
            pending_ << Pending{place, bytes};
            return;
        case JournalLineStatus::Malformed:
            return breakAt(place, QStringLiteral("not a journal record: ") + parsed.why);
        // A keyed record checked with the wrong key ends up here too, its HMAC not matching, hence
        // the second half of the message.
        case JournalLineStatus::Altered:
            return breakAt(place, QStringLiteral("record %1 does not match its hash: its content "
                                                 "was changed%2")
                                      .arg(r.seq)
                                      .arg(r.keyed ? QStringLiteral(", or it was keyed with "
                                                                    "another key")
                                                   : QString()));
        case JournalLineStatus::Unchecked: // its links and number checked, its hash not
        case JournalLineStatus::Whole:
            break;
        }
        // Must come before the checks of held lines and links: such a record is written when the
        // end did not verify, so it need not fit what stands before it.
        if (isBreakNote(r))
            return resume(place, r);
        // An unkeyed hash can be computed by anyone, so accepting one after keyed records would
        // let the chain be continued without the key. This works without the key as well, since
        // the record itself says whether it is keyed.
        if (!r.keyed && keyedInSegment_)
            return breakAt(place, QStringLiteral("record %1 is not keyed, after keyed records: "
                                                 "written without the key")
                                      .arg(r.seq));
        // The first whole record after a held line must be the "torn" record for it. One record
        // settles one line, so two held lines need two such records, in the order of the lines.
        // The record then goes on to the link checks like any other.
        if (!pending_.isEmpty()) {
            if (!noteTellsOfTorn(r, pending_.first().place, pending_.first().bytes))
                return breakAt(pending_.first().place, TornWhy);
            verdict.torn << pending_.takeFirst().place;
        } else if (isTornNote(r) && files_.contains(tornNoteFile(r))) {
            // A torn line of a file pruned is gone with it; one of a file here is not.
            return breakAt(place, QStringLiteral("record %1 tells of a torn line that is not "
                                                 "there")
                                      .arg(r.seq));
        }
        if (!started_) {
            if (!startsChain(r))
                return breakAt(place, QStringLiteral("record %1 is not the first record ever, and "
                                                     "no record of pruning tells of the records "
                                                     "before it: records or files removed")
                                          .arg(r.seq));
            verdict.firstSeq = r.seq;
            started_ = true;
        } else if (r.prev != verdict.lastHash) {
            // The link is broken in either case; the file only decides whether the message speaks
            // of a gap between files or within one.
            if (place.file != lastFile_)
                return breakAt(place, QStringLiteral("record %1 does not follow record %2, the "
                                                     "last of %3: records or a file between "
                                                     "them are missing")
                                          .arg(r.seq)
                                          .arg(lastSeq_)
                                          .arg(lastFile_));
            return breakAt(place, QStringLiteral("record %1 does not follow record %2 before "
                                                 "it: a record removed, added or moved")
                                      .arg(r.seq)
                                      .arg(lastSeq_));
        } else if (!numberFollows(r, lastSeq_)) {
            return breakAt(place,
                           QStringLiteral("record %1 is numbered out of order after record %2")
                               .arg(r.seq)
                               .arg(lastSeq_));
        }
        // Reached only when the checks above have passed.
        accept(place, r);
    }

    JournalVerifyOptions options_;
    std::optional<JournalPruned> pruned_;
    QStringList files_;
    // Set by the first record accepted or by a "break" record; until then there is no earlier hash
    // to compare with.
    bool started_ = false;
    bool broken_ = false;         // after a break, looking for a "break" record to go on from
    bool inSegment_ = false;      // checking after a "break" record
    bool keyedInSegment_ = false; // a keyed record since the start or the last "break" record
    // Counts from the last "break" record, that record included.
    std::uint64_t segmentRecords_ = 0;
    QList<Pending> pending_; // lines that are no whole record, a "torn" record due
    std::uint64_t lastSeq_ = 0;
    QString lastFile_;
    JournalPlace lastPlace_; // the journal's last line
};

// The newest "pruned" record of the journal: what the oldest record kept must follow.
std::optional<JournalPruned> lastPruning(const QString& dir, const QStringList& files,
                                         const QByteArray& key) {
    // Overwritten by each pruning found; as the files come oldest first, the newest one remains.
    std::optional<JournalPruned> last;
    const QDir folder(dir);
    for (const QString& name : files) {
        QFile f(folder.filePath(name));
        // Passed over silently, as the second pass opens the same file and reports the failure.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : splitJournalLines(f.readAll()).lines) {
            // A cheap text test that spares most lines the parsing and hashing. It relies on the
            // fixed spelling without spaces, and `prunedOf` still decides whether the record is
            // one of pruning.
            if (!line.contains("\"event\":\"pruned\""))
                continue;
            const ParsedJournalLine parsed = parseJournalLine(line, key);
            if (isReadableRecord(parsed.status)) {
                if (std::optional<JournalPruned> pruned = prunedOf(parsed.record))
                    last = pruned;
            }
        }
    }
    return last;
}

} // namespace

QString JournalVerdict::text() const {
    QStringList lines;
    // With a break the text is cut down to the break, the counts and what followed; torn lines,
    // prunings and the last hash are left out.
    if (breakAt) {
        lines << placeText(*breakAt) + QStringLiteral(": ") + why;
        // A break without a file, such as an expected hash that was not found, has no position, so
        // "before it" would mean nothing.
        lines << (breakAt->file.isEmpty()
                      ? QStringLiteral("%1 records checked").arg(records)
                      : QStringLiteral("%1 records before it chain intact").arg(records));
        if (unchecked > 0)
            lines << QStringLiteral("%1 keyed records read without the journal's key: their hashes "
                                    "not checked (--key-file)")
                         .arg(unchecked);
        lines += later;
        return lines.join(u'\n');
    }
    // Replaces the "chain intact" line instead of adding to it, so that an unchecked journal
    // cannot be taken for a fully checked one.
    if (unchecked > 0)
        lines << QStringLiteral("keyed: %1 records, their links and numbers intact, but the hashes "
                                "of %2 keyed records cannot be checked without the journal's key "
                                "(--key-file): not a full check")
                     .arg(records)
                     .arg(unchecked);
    else
        lines << QStringLiteral("%1 records, chain intact").arg(records);
    for (const JournalPlace& place : torn)
        lines << QStringLiteral("%1 line %2: torn (a write cut short, no whole record)")
                     .arg(place.file)
                     .arg(place.line);
    if (prunedBefore)
        lines << QStringLiteral("the chain starts at record %1, after records up to %2 pruned "
                                "(%3 files, %4 to %5)")
                     .arg(firstSeq)
                     .arg(prunedBefore->lastSeq)
                     .arg(prunedBefore->files)
                     .arg(prunedBefore->first, prunedBefore->last);
    if (keyed > 0)
        lines << QStringLiteral("%1 records keyed").arg(keyed);
    for (const Pruning& p : prunings)
        lines << QStringLiteral("record %1 (%2) tells of files pruned: %3 files, %4 to %5, records "
                                "up to %6")
                     .arg(p.seq)
                     .arg(p.time.toUTC().toString(Qt::ISODateWithMs))
                     .arg(p.what.files)
                     .arg(p.what.first, p.what.last)
                     .arg(p.what.lastSeq);
    if (headSeq)
        lines << QStringLiteral("the expected hash is record %1's; %2 records after it")
                     .arg(*headSeq)
                     .arg(afterHead);
    // Without records there is no hash to print. The value printed is what a later run can be
    // given as `expectHead`.
    if (records > 0)
        lines << QStringLiteral("last hash %1").arg(QString::fromLatin1(lastHash));
    return lines.join(u'\n');
}

JournalVerdict verifyJournal(const QString& dir, const JournalVerifyOptions& options) {
    const QStringList files = journalFiles(dir);
    ChainCheck check(options, lastPruning(dir, files, options.key), files);
    const QDir folder(dir);
    for (const QString& name : files) {
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            check.cannotRead(name, f.errorString());
            // Going on would blame the next file's first record for not following records that
            // could not be read. `end()` still runs, so an expected hash that was not met is told
            // as well.
            break;
        }
        check.file(name, f.readAll());
    }
    check.end();
    return check.verdict;
}

} // namespace kelvarin
