#include "JournalCopy.h"

#include "journal/JournalFiles.h"

#include <QDir>

#include <utility>

namespace kelvarin::fleet {

namespace {

// A line cut short by a crash of this program (never a record the station wrote so) is cut
// off: the copy holds the station's whole lines only, so that it verifies as the station's
// journal does.
bool cutUnendedLine(QFile& file) {
    QFile reader(file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = reader.readAll();
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        return true;
    return file.resize(bytes.lastIndexOf('\n') + 1);
}

} // namespace

JournalCopy::JournalCopy(QString dir) : dir_(std::move(dir)) {}

bool JournalCopy::open() {
    opened_ = false;
    if (!QDir().mkpath(dir_)) {
        error_ = QStringLiteral("Cannot create the copy's folder %1").arg(dir_);
        return false;
    }
    chain_ = JournalChainCheck();
    const QStringList files = journalFiles(dir_);
    newestDay_ = files.isEmpty() ? QDate() : journalFileDay(files.last());
    // The newest file that holds a whole record gives the chain's end and the numbers that
    // would be repeats.
    for (auto name = files.crbegin(); name != files.crend() && chain_.empty(); ++name) {
        QFile f(QDir(dir_).filePath(*name));
        if (!f.open(QIODevice::ReadOnly)) {
            error_ = QStringLiteral("Cannot read %1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        for (const QByteArray& line : splitJournalLines(f.readAll()).lines) {
            const ParsedJournalLine parsed = parseJournalLine(line);
            if (isReadableRecord(parsed.status))
                chain_.accept(parsed.record);
        }
    }
    opened_ = true;
    return true;
}

CopyOutcome JournalCopy::take(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    CopyOutcome outcome;
    outcome.lastSeqBefore = chain_.lastSeq();
    const ParsedJournalLine parsed =
        line.contains('\n') ? ParsedJournalLine{} : parseJournalLine(line);
    // A keyed record's hash needs the station's key, which the office has not: its place in
    // the chain is checked, its hash by `verify --key-file` on the copy.
    if (!isReadableRecord(parsed.status)) {
        outcome.kind = CopyOutcome::Kind::Unreadable;
        outcome.error = parsed.status == JournalLineStatus::Altered
                            ? QStringLiteral("hash does not match the record")
                        : parsed.why.isEmpty() ? QStringLiteral("not a whole record")
                                               : parsed.why;
        return outcome;
    }
    outcome.record = parsed.record;
    outcome.step = chain_.classify(parsed.record);
    switch (outcome.step) {
    case ChainStep::Repeat:
        outcome.kind = CopyOutcome::Kind::Repeat;
        return outcome;
    case ChainStep::Gap:
    case ChainStep::Broken:
    case ChainStep::GoesBack:
        return keepAside(std::move(outcome), line);
    case ChainStep::First:
    case ChainStep::Next:
        break;
    }
    if (!append(parsed.record, line)) {
        outcome.kind = CopyOutcome::Kind::WriteFailed;
        outcome.error = error_;
        return outcome;
    }
    outcome.firstTaken = parsed.record.seq;
    outcome.taken.push_back(parsed.record);
    run_.clear();
    return outcome;
}

bool JournalCopy::append(const JournalRecord& record, const QByteArray& line) {
    if ((!opened_ && !open()) || !write(line, record.time.toUTC().date()))
        return false;
    chain_.accept(record);
    return true;
}

CopyOutcome JournalCopy::keepAside(CopyOutcome outcome, const QByteArray& line) {
    const JournalRecord& record = outcome.record;
    ++keptAside_;
    // The evidence, outside the chain; a flood of forgeries cannot fill the disk.
    QFile aside(QDir(dir_).filePath(QStringLiteral("kept-aside")));
    if (aside.size() < MaxAsideBytes && aside.open(QIODevice::WriteOnly | QIODevice::Append))
        aside.write(line + '\n');
    if (record.seq <= chain_.lastSeq()) {
        outcome.kind = CopyOutcome::Kind::KeptAside;
        return outcome;
    }
    const bool extends = !run_.empty() && record.seq == run_.back().record.seq + 1 &&
                         record.prev == run_.back().record.hash;
    if (!extends)
        run_.clear();
    run_.push_back(Pending{record, line});
    if (run_.size() < BridgeRun) {
        outcome.kind = CopyOutcome::Kind::KeptAside;
        return outcome;
    }
    // The station's own records after a hole: the run goes into the copy.
    const std::vector<Pending> run = std::exchange(run_, {});
    for (const Pending& p : run) {
        if (!append(p.record, p.line)) {
            outcome.kind = CopyOutcome::Kind::WriteFailed;
            outcome.error = error_;
            return outcome;
        }
        outcome.taken.push_back(p.record);
    }
    keptAside_ -= run.size();
    outcome.kind = CopyOutcome::Kind::Appended;
    outcome.step = ChainStep::Gap;
    outcome.firstTaken = run.front().record.seq;
    return outcome;
}

bool JournalCopy::write(const QByteArray& line, QDate day) {
    // As the station's writer: when its clock went back across midnight, records go on
    // into the newest file.
    if (newestDay_.isValid() && day < newestDay_)
        day = newestDay_;
    if (day != fileDay_) {
        file_.close();
        fileDay_ = {};
        file_.setFileName(QDir(dir_).filePath(journalFileName(day)));
        const bool existed = file_.exists();
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            error_ =
                QStringLiteral("Cannot open %1: %2").arg(file_.fileName(), file_.errorString());
            return false;
        }
        if (!existed)
            syncFolder(dir_);
        if (existed && !cutUnendedLine(file_)) {
            error_ = QStringLiteral("Cannot cut the unended line of %1: %2")
                         .arg(file_.fileName(), file_.errorString());
            file_.close();
            return false;
        }
        fileDay_ = day;
        if (!newestDay_.isValid() || day > newestDay_)
            newestDay_ = day;
    }
    const QByteArray bytes = line + '\n';
    if (file_.write(bytes) != bytes.size() || !syncToDisk(file_)) {
        error_ = QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        file_.close();
        fileDay_ = {};
        return false;
    }
    return true;
}

} // namespace kelvarin::fleet
