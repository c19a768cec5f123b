#include "journal/JournalVerifier.h"

#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"

#include <QDir>
#include <QFile>

namespace kelvarin {

QString JournalVerdict::text() const {
    QStringList lines;
    if (breakAt) {
        lines << QStringLiteral("%1 line %2: %3").arg(breakAt->file).arg(breakAt->line).arg(why);
        lines << QStringLiteral("%1 records before it chain intact").arg(records);
        return lines.join(u'\n');
    }
    lines << QStringLiteral("%1 records, chain intact").arg(records);
    for (const JournalPlace& place : torn)
        lines << QStringLiteral("%1 line %2: torn (a write cut short, no whole record)")
                     .arg(place.file)
                     .arg(place.line);
    if (records > 0 && firstSeq != 1)
        lines
            << QStringLiteral("the chain starts at record %1 (older files removed)").arg(firstSeq);
    if (records > 0)
        lines << QStringLiteral("last hash %1").arg(QString::fromLatin1(lastHash));
    return lines.join(u'\n');
}

namespace {

class ChainCheck {
public:
    JournalVerdict verdict;

    // False at the first break.
    bool file(const QString& name, const QByteArray& bytes) {
        const JournalFileLines lines = splitJournalLines(bytes);
        for (qsizetype i = 0; i < lines.lines.size(); ++i) {
            if (!line({name, i + 1}, lines.lines[i]))
                return false;
        }
        return true;
    }

    // Lines after which no whole record followed are torn.
    void end() {
        verdict.torn += pendingTorn_;
        pendingTorn_.clear();
    }

private:
    bool breakAt(const JournalPlace& place, const QString& why) {
        verdict.breakAt = place;
        verdict.why = why;
        return false;
    }

    bool line(const JournalPlace& place, const QByteArray& bytes) {
        const ParsedJournalLine parsed = parseJournalLine(bytes);
        switch (parsed.status) {
        case JournalLineStatus::Incomplete:
            pendingTorn_ << place;
            return true;
        case JournalLineStatus::Malformed:
            return breakAt(place, QStringLiteral("not a journal record: ") + parsed.why);
        case JournalLineStatus::Altered:
            return breakAt(place,
                           QStringLiteral("record %1 does not match its hash: its content was "
                                          "changed")
                               .arg(parsed.record.seq));
        case JournalLineStatus::Whole:
            break;
        }
        const JournalRecord& r = parsed.record;
        if (verdict.records > 0 && r.prev != verdict.lastHash) {
            // A line that is no record, with the chain broken across it, is the break.
            if (!pendingTorn_.isEmpty())
                return breakAt(pendingTorn_.first(),
                               QStringLiteral("not a whole record, and the record after it "
                                              "does not follow the one before it"));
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
        }
        if (verdict.records == 0)
            verdict.firstSeq = r.seq;
        verdict.torn += pendingTorn_;
        pendingTorn_.clear();
        ++verdict.records;
        verdict.lastHash = r.hash;
        lastSeq_ = r.seq;
        lastFile_ = place.file;
        return true;
    }

    QList<JournalPlace> pendingTorn_;
    std::uint64_t lastSeq_ = 0;
    QString lastFile_;
};

} // namespace

JournalVerdict verifyJournal(const QString& dir) {
    ChainCheck check;
    const QDir folder(dir);
    for (const QString& name : journalFiles(dir)) {
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            check.verdict.breakAt = JournalPlace{name, 0};
            check.verdict.why = QStringLiteral("cannot be read: ") + f.errorString();
            return check.verdict;
        }
        if (!check.file(name, f.readAll()))
            return check.verdict;
    }
    check.end();
    return check.verdict;
}

} // namespace kelvarin
