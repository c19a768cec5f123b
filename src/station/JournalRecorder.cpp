/*
 * Fills journal records from the station's events and writes them under a lock on the journal's
 * folder. open() has to come first; while it has made no writer, events are dropped. Events other
 * than weighings go through append(), which adds the current weight, and then write(); a weighing
 * goes straight to write() with its own weight. At start-up previousRun() is read from the opened
 * journal and its result handed to started(). failing_ remembers the last outcome, for the log and
 * writable().
 */
#include "station/JournalRecorder.h"

#include "journal/JournalKey.h"
#include "journal/Weighings.h"
#include "station/StationView.h"
#include "station/Weighing.h"

#include <QDir>

namespace kelvarin {

JournalRecorder::JournalRecorder(StationView& view, const Weighing& weighing)
    : view_(view), weighing_(weighing) {}

JournalRecorder::~JournalRecorder() = default;

QString JournalRecorder::open(bool enabled, const QString& dir, int keepDays,
                              const QString& keyFile) {
    // The old writer goes before its lock, so no writer is left without one. The last id is
    // dropped below too, as it belongs to the old journal.
    journal_.reset();
    lock_.reset();
    keyed_ = false;
    failing_ = false;
    lastWeighingId_.reset();
    if (!enabled)
        return {};
    QByteArray key;
    if (!keyFile.isEmpty()) {
        const JournalKeyRead read = readJournalKeyFile(keyFile);
        if (!read.ok())
            return QStringLiteral(
                       "The station does not start: [Journal] KeyFile cannot be used: ") +
                   read.error;
        key = read.key;
    }
    const QString folder = QDir(dir).absolutePath();
    auto lock = std::make_unique<JournalLock>(folder);
    // A lock held elsewhere ends the start; any other failure to take it goes on, and write()
    // tries again.
    if (!lock->take() && lock->heldElsewhere())
        return QStringLiteral("The station does not start: ") + lock->error();
    // lock_ and journal_ are set together past the last early return, so write() may use lock_
    // wherever journal_ exists.
    lock_ = std::move(lock);
    keyed_ = !key.isEmpty();
    journal_ = std::make_unique<JournalWriter>(folder, keepDays, key);
    if (!lock_->held() || !journal_->open()) {
        failing_ = true;
        view_.logLine(QStringLiteral("Журнал не записан: ") + errorString(), LogLine::Event);
    }
    // Called for its effect: the id is read now and kept.
    lastWeighingId();
    return {};
}

// Why the journal cannot be written: its lock not taken, or the writer's error.
QString JournalRecorder::errorString() const {
    return lock_ && !lock_->held() ? lock_->error() : journal_->errorString();
}

std::optional<std::uint64_t> JournalRecorder::lastWeighingId() {
    // An id not yet known is looked for again at each call, once the journal is open. The
    // qualified name picks the free function; the bare one would find this method.
    if (!lastWeighingId_ && journal_ && journal_->isOpen())
        lastWeighingId_ = kelvarin::lastWeighingId(journal_->dir());
    return lastWeighingId_;
}

bool JournalRecorder::registered(JournalRecord& record) {
    // Without a known last id the weighing is turned down; the comparison below needs one.
    if (!journal_ || !lastWeighingId())
        return false;
    if (!write(record))
        return false;
    // The larger id stays: after 41, a record with 42 gives 42, and one with 40 leaves 41.
    if (const std::optional<RegisteredWeighing> w = weighingOfRecord(record))
        lastWeighingId_ = std::max(*lastWeighingId_, w->id);
    return true;
}

void JournalRecorder::weighingKeyMade(const QByteArray& fingerprint) {
    JournalRecord record;
    record.kind = JournalKind::Program;
    record.event = QStringLiteral("key");
    record.detail = QStringLiteral("weighing key made");
    record.facts.insert(QStringLiteral("keyFingerprint"), QString::fromLatin1(fingerprint));
    append(std::move(record));
}

std::optional<QString> JournalRecorder::dir() const {
    if (!journal_)
        return std::nullopt;
    return journal_->dir();
}

namespace {

JournalRecord lightRecord(const QString& event, const QString& source, const QString& from,
                          const QString& to) {
    JournalRecord record;
    record.kind = JournalKind::Light;
    record.event = event;
    record.source = source;
    record.oldState = from;
    record.newState = to;
    return record;
}

} // namespace

void JournalRecorder::lightChange(const QString& source, const QString& from, const QString& to,
                                  Delivery delivery) {
    JournalRecord record = lightRecord(QStringLiteral("change"), source, from, to);
    record.delivery = deliveryReason(delivery);
    append(std::move(record));
}

void JournalRecorder::lightRefused(const QString& source, const QString& from, const QString& to,
                                   const QString& why) {
    JournalRecord record = lightRecord(QStringLiteral("refused"), source, from, to);
    record.detail = why;
    append(std::move(record));
}

JournalRecorder::PreviousRun JournalRecorder::previousRun() const {
    PreviousRun run;
    if (!journal_ || !journal_->isOpen())
        return run;
    run.endedCleanly = journal_->previousRunEndedCleanly();
    if (const std::optional<JournalRecord>& last = journal_->lastRecord())
        run.lastSeq = last->seq;
    if (const std::optional<JournalRecord>& light = journal_->lastLightRecord()) {
        // A change that went out left its new state; one that did not, or a refusal, the old.
        const bool took =
            light->event == u"change" && light->delivery == deliveryReason(Delivery::Sent);
        // For a change from 1001 to 0110, one that was sent leaves 0110; a failed or refused one
        // leaves 1001.
        run.lights = took ? light->newState : light->oldState;
    }
    return run;
}

void JournalRecorder::started(const QString& version, const PreviousRun& previous,
                              const JournalFacts& identity) {
    JournalRecord record;
    record.kind = JournalKind::Program;
    record.event = QStringLiteral("start");
    record.detail = version;
    record.facts = identity;
    if (const std::optional<std::uint64_t> last = lastWeighingId())
        noteLastWeighing(record, *last);
    record.facts.insert(QStringLiteral("journal"),
                        keyed_ ? QStringLiteral("keyed") : QStringLiteral("plain"));
    // After a clean end these facts are left out, so a start record that carries them marks a run
    // that broke off.
    if (!previous.endedCleanly) {
        record.facts.insert(QStringLiteral("previousRun"), QStringLiteral("no stop"));
        if (previous.lastSeq)
            record.facts.insert(QStringLiteral("previousSeq"), qint64(*previous.lastSeq));
        if (!previous.lights.isEmpty())
            record.facts.insert(QStringLiteral("previousLights"), previous.lights);
    }
    append(std::move(record));
}

void JournalRecorder::program(const QString& event, const QString& detail) {
    appendEvent(JournalKind::Program, event, {}, detail);
}

void JournalRecorder::line(const QString& event, const QString& port, const QString& detail) {
    appendEvent(JournalKind::Line, event, port, detail);
}

void JournalRecorder::sequence(const QString& event, const QString& source, const QString& detail) {
    appendEvent(JournalKind::Sequence, event, source, detail);
}

void JournalRecorder::appendEvent(JournalKind kind, const QString& event, const QString& source,
                                  const QString& detail) {
    JournalRecord record;
    record.kind = kind;
    record.event = event;
    record.source = source;
    record.detail = detail;
    append(std::move(record));
}

// The record is on the disk when this returns: before the answer of the change it tells of.
void JournalRecorder::append(JournalRecord record) {
    if (!journal_)
        return;
    // The weight is taken at the time of writing, over whatever the record held; registered() does
    // not come through here, so a weighing keeps its own.
    record.weight = weighing_.journalWeight();
    write(record);
}

// The record comes by reference because the append gives it its number, which the signal and the
// caller of registered() then read.
bool JournalRecorder::write(JournalRecord& record) {
    // The time measured takes in an attempt at the lock, and is told for failed writes as well.
    const auto started = std::chrono::steady_clock::now();
    // A lock not taken at open (its folder not creatable then) is taken before any record.
    const bool written = (lock_->held() || lock_->take()) && journal_->append(record);
    if (onAppended)
        onAppended(written, std::chrono::steady_clock::now() - started);
    if (written) {
        Q_EMIT appended(record.seq);
        // The log speaks when the outcome turns: failed, failed, written gives one line for the
        // failure and one for the recovery.
        if (failing_)
            view_.logLine(QStringLiteral("Журнал снова записывается"), LogLine::Event);
        failing_ = false;
        return true;
    }
    if (failing_)
        return false;
    failing_ = true;
    view_.logLine(QStringLiteral("Журнал не записан: ") + errorString(), LogLine::Event);
    return false;
}

} // namespace kelvarin
