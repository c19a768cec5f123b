#pragma once

#include "devices/LightController.h"
#include "journal/JournalLock.h"
#include "journal/JournalRecord.h"
#include "journal/JournalWriter.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvarin {

class StationView;
class Weighing;

// The journal of record as the station keeps it: which events make a record, and the weight
// each record carries. A record that cannot be written gives one log line (until one can
// again) and the station goes on.
class JournalRecorder : public QObject {
    Q_OBJECT
public:
    JournalRecorder(StationView& view, const Weighing& weighing);
    ~JournalRecorder() override;

    // Opens the journal in `dir` (relative: from the working directory), keyed with the key in
    // `keyFile` when one is named; none while off. Returns why the station must not start
    // (fail closed): the key file cannot be used, or another program keeps this journal (see
    // JournalLock); then no journal is kept. A journal that cannot be written (the folder not
    // creatable) gives a log line and is tried again at each record; empty: none of that.
    QString open(bool enabled, const QString& dir, int keepDays, const QString& keyFile = {});
    // The journal's folder, absolute; none while the journal is off.
    std::optional<QString> dir() const;

    void lightChange(const QString& source, const QString& from, const QString& to,
                     Delivery delivery);
    // A light change an interlock refused: nothing was sent; `why` is the answer's text.
    void lightRefused(const QString& source, const QString& from, const QString& to,
                      const QString& why);

    // What the journal tells of the run before this one, as found at open().
    struct PreviousRun {
        bool endedCleanly = true;             // with its "stop" record (or no journal yet)
        std::optional<std::uint64_t> lastSeq; // its last record, when the end verified
        QString lights; // the lights as last recorded ("1001"); empty: none recorded
    };
    PreviousRun previousRun() const;
    // The program's "start" record: the version, the fact journal ("keyed" or "plain": whether
    // its hashes are keyed; never the key), and after a run that ended without a stop the
    // facts previousRun ("no stop"), previousSeq and previousLights, as far as known.
    // `identity`: further facts of the software (build, keyFingerprint).
    void started(const QString& version, const PreviousRun& previous,
                 const JournalFacts& identity = {});
    // The program's start and stop.
    void program(const QString& event, const QString& detail = {});
    // The line's events, with the port's name as their source.
    void line(const QString& event, const QString& port, const QString& detail = {});
    // A change of the settings (ConfigCounter.h).
    void configChanged(JournalRecord record) { append(std::move(record)); }
    // The automatic light sequence: a phase entered (`event` its name, `detail` what was
    // seen), or switched "auto" or "off" by `source`.
    void sequence(const QString& event, const QString& source, const QString& detail = {});
    // Refused writes, as RefusalDigest folds them.
    void refusal(const JournalRecord& digest) { append(digest); }

    // The id of the last registered weighing, read from the journal when it opened (0 for
    // none yet); none while no journal is kept or its end could not be read: then no id can
    // be given without the risk of giving one twice.
    std::optional<std::uint64_t> lastWeighingId();
    // The last id as known now; 0 when not known.
    std::uint64_t weighingsRegistered() const { return lastWeighingId_.value_or(0); }
    // A weighing record (Weighings.h), its weight as given: written through to the disk, it
    // has its number and hash. False when it could not be written: the id stays free.
    bool registered(JournalRecord& record);
    // The weighings' signing key was made at this start.
    void weighingKeyMade(const QByteArray& fingerprint);

    // False while the journal is kept and its last record (or its opening) failed.
    bool writable() const { return !failing_; }
    // Told after each record: whether it was written, and how long the append took.
    std::function<void(bool written, std::chrono::nanoseconds duration)> onAppended;

Q_SIGNALS:
    // A record is on the disk.
    void appended(std::uint64_t seq);

private:
    void append(JournalRecord record);
    // A record of `kind` that is only an event, its source and its detail.
    void appendEvent(JournalKind kind, const QString& event, const QString& source,
                     const QString& detail);
    QString errorString() const;
    bool write(JournalRecord& record);

    StationView& view_;
    const Weighing& weighing_;
    std::unique_ptr<JournalLock> lock_; // held from open() on, for the process's life
    std::unique_ptr<JournalWriter> journal_;
    bool keyed_ = false;
    bool failing_ = false;
    std::optional<std::uint64_t> lastWeighingId_;
};

} // namespace kelvarin
