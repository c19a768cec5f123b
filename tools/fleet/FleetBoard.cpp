/*
 * Turns the messages, copy outcomes and clock times handed to it into one StationState per station
 * and reports whether that state changed, so the caller knows when to announce it. It does no I/O
 * and reads no clock. The setters fetch the station through entry(), update its fields, then begin
 * and end alarms through raise() and clear(). A stale weight needs two steps: setStatus() notes
 * when the weight stopped being current, and checkStale() raises the alarm once enough time has
 * passed, called from a status, from setOnline() or from tick().
 */
#include "FleetBoard.h"
#include "StationGate.h"

#include "broker/BrokerSchema.h"

#include <QJsonDocument>

namespace kelvarin::fleet {

namespace {

// Why a record was kept out of the copy, as the page shows it.
QString asideText(const CopyOutcome& outcome) {
    const QString seq = QString::number(outcome.record.seq);
    const QString last = QString::number(outcome.lastSeqBefore);
    switch (outcome.step) {
    case ChainStep::GoesBack:
        return QStringLiteral("Запись журнала %1 после %2 отложена: номер пошёл назад")
            .arg(seq, last);
    case ChainStep::Broken:
        return QStringLiteral("Запись журнала %1 отложена: цепочка нарушена (prev не совпадает)")
            .arg(seq);
    default:
        return QStringLiteral("Запись журнала %1 после %2 отложена: номер не продолжает "
                              "цепочку")
            .arg(seq, last);
    }
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The empty return is reached only by a value outside the enumerators.
QString alarmKindName(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Offline:
        return QStringLiteral("offline");
    case AlarmKind::LineNotOpen:
        return QStringLiteral("line");
    case AlarmKind::WeightStale:
        return QStringLiteral("stale");
    case AlarmKind::ChainBroken:
        return QStringLiteral("chain");
    case AlarmKind::JournalGap:
        return QStringLiteral("gap");
    case AlarmKind::CopyFailed:
        return QStringLiteral("copy");
    case AlarmKind::BadSignature:
        return QStringLiteral("signature");
    }
    return {};
}

FleetBoard::FleetBoard(BoardOptions options) : options_(options) {}

// Creates the station on first use, so every setter that gets this far adds it to the map. A limit
// on the number of stations has to be checked before a setter is called, as takeMessage() does
// through find().
StationState& FleetBoard::entry(const StationId& id) {
    auto it = stations_.find(id);
    if (it == stations_.end()) {
        it = stations_.insert(id, StationState{});
        it->id = id;
    }
    return *it;
}

// Unlike entry() this adds nothing, so null tells a station not yet heard of. The pointer leads
// into the map itself and is meant for use at once.
const StationState* FleetBoard::find(const StationId& id) const {
    const auto it = stations_.constFind(id);
    return it == stations_.cend() ? nullptr : &*it;
}

bool FleetBoard::raise(StationState& s, AlarmKind kind, const QString& text,
                       const QDateTime& begin) {
    // Only an active alarm of the kind blocks a new one. After it has ended, the same cause begins
    // a fresh entry, so the list keeps the history of repeated outages.
    for (const Alarm& a : s.alarms) {
        if (a.kind == kind && a.active())
            return false;
    }
    s.alarms.append(Alarm{kind, text, begin, {}});
    return true;
}

bool FleetBoard::clear(StationState& s, AlarmKind kind, const QDateTime& now) {
    bool ended = false;
    for (Alarm& a : s.alarms) {
        if (a.kind == kind && a.active()) {
            a.end = now;
            ended = true;
        }
    }
    // The number of ended alarms grows only here, so this is the one place that has to trim.
    if (ended)
        trimEnded(s);
    return ended;
}

void FleetBoard::trimEnded(StationState& s) {
    qsizetype ended = 0;
    for (const Alarm& a : s.alarms)
        ended += a.active() ? 0 : 1;
    // Goes from the front, so the alarms raised first are dropped first, and active ones are
    // stepped over whatever their age. With 10 to keep and 11 ended, one is removed. The index
    // stays put after a removal because the next alarm has moved into its place.
    for (qsizetype i = 0; i < s.alarms.size() && ended > options_.endedAlarmsKept;) {
        if (!s.alarms[i].active()) {
            s.alarms.removeAt(i);
            --ended;
        } else {
            ++i;
        }
    }
}

bool FleetBoard::setOnline(const StationId& id, const QByteArray& payload, const QDateTime& now) {
    StationState& s = entry(id);
    const QByteArray text = payload.trimmed();
    // Anything but "true" counts as not online: the station vanished or says nothing sure.
    const bool online = text == schema::topic::OnlineTrue;
    // The first message always counts as a change, even "false", because online holds no value
    // until then. The |= below still runs each call when changed is already true; || would skip
    // them.
    bool changed = !s.online || *s.online != online;
    s.online = online;
    if (online) {
        changed |= clear(s, AlarmKind::Offline, now);
        changed |= checkStale(s, now);
    } else {
        changed |= raise(s, AlarmKind::Offline, QStringLiteral("Станция не на связи"), now);
        // What it said last of its weight no longer runs on: the offline alarm says it all.
        s.weightStaleSince = {};
        changed |= clear(s, AlarmKind::WeightStale, now);
    }
    return changed;
}

bool FleetBoard::setStatus(const StationId& id, const QByteArray& payload, const QDateTime& now) {
    StationState& s = entry(id);
    s.statusJson = payload;
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    s.status = doc.isObject() ? doc.object() : QJsonObject();
    s.statusAt = now;

    using namespace schema::status;
    const QJsonObject lights = s.status.value(QLatin1String(Lights)).toObject();
    const QString changedAt = lights.value(QLatin1String(LightsChangedAt)).toString();
    // Times are compared parsed, not as text, and only a later one replaces the stored change. On
    // a tie the earlier entry stays, so a status repeating a change already known from the journal
    // does not overwrite it.
    if (!changedAt.isEmpty() &&
        (!s.lastChange || parseUtc(changedAt) > parseUtc(s.lastChange->time)))
        s.lastChange = LastChange{lights.value(QLatin1String(LightsSource)).toString(), changedAt};

    const QJsonObject line = s.status.value(QLatin1String(Line)).toObject();
    const QString lineState = line.value(QLatin1String(LineState)).toString();
    if (lineState == QLatin1String(LineOpen)) {
        clear(s, AlarmKind::LineNotOpen, now);
    } else {
        // A new text when the state changes (closed, reconnecting) but one alarm throughout.
        raise(s, AlarmKind::LineNotOpen,
              lineState == QLatin1String(LineReconnecting)
                  ? QStringLiteral("Линия потеряна, переподключение")
                  : QStringLiteral("Линия не открыта"),
              now);
    }

    const QJsonObject weight = s.status.value(QLatin1String(Weight)).toObject();
    // A status without the weight object, or without a boolean there, counts as not current.
    const bool current = weight.value(QLatin1String(WeightCurrent)).toBool(false);
    if (current) {
        s.weightStaleSince = {};
        clear(s, AlarmKind::WeightStale, now);
    } else if (!s.weightStaleSince.isValid()) {
        // Set only at the first status that is not current. Later ones must not move it, or a
        // station that publishes more often than the stale limit would never reach the alarm.
        s.weightStaleSince = now;
    }
    checkStale(s, now);
    return true; // the status itself is news
}

bool FleetBoard::checkStale(StationState& s, const QDateTime& now) {
    // Nothing is raised while the weight is current or the station is known to be offline. A
    // station whose online state is still unknown is checked like one that is online.
    if (!s.weightStaleSince.isValid() || (s.online && !*s.online))
        return false;
    if (s.weightStaleSince.msecsTo(now) < options_.staleAfterMs)
        return false;
    // The alarm begins when the weight stopped being current, not when that was noticed. With a
    // limit of 10000 ms and a weight stale since 12:00:00, a check at 12:00:09 does nothing, and
    // one at 12:00:10 raises an alarm that begins at 12:00:00.
    return raise(s, AlarmKind::WeightStale, QStringLiteral("Вес не обновляется"),
                 s.weightStaleSince);
}

bool FleetBoard::setIdentity(const StationId& id, const QByteArray& payload, const QDateTime&) {
    const QJsonObject identity = QJsonDocument::fromJson(payload).object();
    const QByteArray key =
        identity.value(QLatin1String(schema::identity::PublicKey)).toString().toUtf8();
    StationState& s = entry(id);
    if (key == s.publicKey)
        return false;
    s.publicKey = key;
    return true;
}

bool FleetBoard::weighingChecked(const StationId& id, const IndexedWeighing& weighing,
                                 const QDateTime& now) {
    StationState& s = entry(id);
    bool changed = false;
    // Equal ids are let through on purpose: the last weighing comes again with a new check result
    // when the station's key arrives. With > its old result would stay on show.
    if (!s.lastWeighing || weighing.weighing.id >= s.lastWeighing->weighing.id) {
        s.lastWeighing = weighing;
        changed = true;
    }
    if (weighing.check == SignatureCheck::Bad)
        changed |= raise(s, AlarmKind::BadSignature,
                         QStringLiteral("Подпись взвешивания %1 не сходится с ключом станции")
                             .arg(weighing.weighing.id),
                         now);
    return changed;
}

QList<StationId> FleetBoard::tick(const QDateTime& now) {
    QList<StationId> changed;
    for (StationState& s : stations_) {
        if (checkStale(s, now))
            changed << s.id;
    }
    return changed;
}

bool FleetBoard::journalTaken(const StationId& id, const CopyOutcome& outcome,
                              const QDateTime& now) {
    StationState& s = entry(id);
    using Kind = CopyOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Repeat:
        return false;
    case Kind::Unreadable:
        return raise(s, AlarmKind::ChainBroken,
                     QStringLiteral("Запись журнала не читается: %1").arg(outcome.error), now);
    case Kind::KeptAside:
        // The count is news in itself, so this case returns true even when a ChainBroken alarm is
        // already active.
        ++s.keptAside;
        raise(s, AlarmKind::ChainBroken, asideText(outcome), now);
        return true;
    case Kind::WriteFailed:
        return raise(s, AlarmKind::CopyFailed,
                     QStringLiteral("Копия журнала не записана: %1").arg(outcome.error), now);
    case Kind::Appended:
        break;
    }
    // Reaching this line means the copy was written, which ends a write failure. The chain and gap
    // alarms are left alone, since a good record does not undo a past event.
    clear(s, AlarmKind::CopyFailed, now);
    if (outcome.step == ChainStep::Gap) {
        // The hole lies strictly between the two records. With 7 last in the copy and 10 the first
        // taken, records 8 to 9 are missing; with 9 the first taken, from and to are both 8 and
        // the singular text is used.
        const std::uint64_t from = outcome.lastSeqBefore + 1, to = outcome.firstTaken - 1;
        raise(s, AlarmKind::JournalGap,
              from == to ? QStringLiteral("Пропущена запись журнала %1").arg(from)
                         : QStringLiteral("Пропущены записи журнала %1–%2").arg(from).arg(to),
              now);
    }
    s.lastRecord = outcome.record;
    if (outcome.record.kind == JournalKind::Light) {
        const QString time = outcome.record.time.toUTC().toString(Qt::ISODateWithMs);
        // Here an equal time does replace the stored change, unlike in setStatus(), so for one and
        // the same change the journal's source wins in whichever order the two messages come.
        if (!s.lastChange || outcome.record.time >= parseUtc(s.lastChange->time))
            s.lastChange = LastChange{outcome.record.source, time};
    }
    return true;
}

} // namespace kelvarin::fleet
