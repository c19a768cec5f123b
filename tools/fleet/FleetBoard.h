#pragma once

// What the office knows of every station: the latest `online`, `status` and journal record
// each published, the last light change, and the station's alarms with the times they
// began and ended. Pure: messages and the clock come in, the stations that changed go out.

#include "FleetTopics.h"
#include "JournalCopy.h"
#include "WeighingIndex.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin::fleet {

enum class AlarmKind {
    Offline,     // the station's `online` is false (its last will, or a clean stop)
    LineNotOpen, // its status says the serial line is not open
    WeightStale, // its weight has not been current for StaleAfterS
    // The journal's alarms tell of an event, not a state that could end by itself: they
    // stay until the program restarts (the copy keeps the evidence).
    ChainBroken,  // a journal record kept aside: it does not chain onto the copy's last one
    JournalGap,   // journal records missing before a run the copy took after a hole
    CopyFailed,   // the copy of its journal could not be written (ends with the next write)
    BadSignature, // a copied weighing whose signature is not the station's published key's
};
// "offline", "line", "stale", "chain", "gap", "copy", "signature"
QString alarmKindName(AlarmKind kind);

struct Alarm {
    AlarmKind kind = AlarmKind::Offline;
    QString text;    // what the page shows, in Russian
    QDateTime begin; // UTC
    QDateTime end;   // UTC; invalid while the alarm lasts
    bool active() const { return !end.isValid(); }
};

// Who changed the lights last, and when.
struct LastChange {
    QString source;
    QString time; // ISO 8601 UTC, as the station gave it
};

struct StationState {
    StationId id;
    std::optional<bool> online; // none before its first `online`
    QByteArray statusJson;      // the station's status as it published it
    QJsonObject status;         // the same, parsed (empty when it was no JSON object)
    QDateTime statusAt;         // when it came
    std::optional<JournalRecord> lastRecord;
    qint64 keptAside = 0; // journal records kept out of the copy since the start
    QByteArray publicKey; // the weighings' public key (PEM) the station published
    std::optional<IndexedWeighing> lastWeighing;
    std::optional<LastChange> lastChange;
    QDateTime weightStaleSince; // when the weight stopped being current; invalid while it is
    QList<Alarm> alarms;        // the active ones and the last few that ended, oldest first
};

struct BoardOptions {
    qint64 staleAfterMs = 10000;
    int endedAlarmsKept = 10; // per station
};

class FleetBoard {
public:
    explicit FleetBoard(BoardOptions options = {});

    // Each returns whether the station's entry changed.
    bool setOnline(const StationId& id, const QByteArray& payload, const QDateTime& now);
    bool setStatus(const StationId& id, const QByteArray& payload, const QDateTime& now);
    // A journal record after its copy took it (or refused it).
    bool journalTaken(const StationId& id, const CopyOutcome& outcome, const QDateTime& now);
    // The station's identity message (its public key); false when it says nothing new.
    bool setIdentity(const StationId& id, const QByteArray& payload, const QDateTime& now);
    // A weighing of the station's copy, its signature checked: the newest is shown, a bad
    // signature is an alarm.
    bool weighingChecked(const StationId& id, const IndexedWeighing& weighing,
                         const QDateTime& now);
    // The alarms that depend on time alone (a weight not current for long enough); returns
    // the stations that changed.
    QList<StationId> tick(const QDateTime& now);

    const StationState* find(const StationId& id) const;
    // Every station, by site and then name.
    const QMap<StationId, StationState>& stations() const { return stations_; }
    qint64 staleAfterMs() const { return options_.staleAfterMs; }

private:
    StationState& entry(const StationId& id);
    // Begins an alarm of the kind when none is active; returns whether it began.
    bool raise(StationState& s, AlarmKind kind, const QString& text, const QDateTime& begin);
    // Ends the active alarm of the kind; returns whether one ended.
    bool clear(StationState& s, AlarmKind kind, const QDateTime& now);
    // Keeps the last few ended alarms.
    void trimEnded(StationState& s);
    bool checkStale(StationState& s, const QDateTime& now);

    BoardOptions options_;
    QMap<StationId, StationState> stations_;
};

} // namespace kelvarin::fleet
