#pragma once

#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin {

// A registered weighing: what a site bills on. It is a journal record first (kind
// "weighing", event "registered"): the record's time, source and weight (value, seq as
// `reading`, stable) and its facts `id`, `text`, `unit`, `ref`, `vehicle`, `signature` and,
// when the platform's sensors tell, `positioned` (1 or 0).
struct RegisteredWeighing {
    std::uint64_t id = 0; // 1, 2, 3 … for the station's life
    QDateTime time;       // UTC, milliseconds
    double value = 0;     // hundredths exact
    QString text;         // as GetWeight showed it
    QString unit;
    bool stable = false;
    std::optional<bool> positioned; // none without platform sensors
    QString ref;
    QString vehicle;
    QString source;               // who asked: "api 10.0.0.7"
    std::uint64_t reading = 0;    // the indicator reply's number
    std::uint64_t journalSeq = 0; // its journal record
    QByteArray hash;              // its journal record's hash (hex)
    QByteArray signature;         // base64 Ed25519 over weighingSignedText()

    bool operator==(const RegisteredWeighing&) const = default;
};

// The text a weighing's signature is taken over (docs/api.md): UTF-8, one "name=value" line
// each, every line ended by "\n", in this order:
//   kelvarin-weighing-1
//   id=12
//   time=2026-12-18T03:30:00.123Z
//   value=1234.50          (hundredths, "." as the point, "-" before a negative)
//   text=1234,5
//   unit=kg
//   stable=true
//   positioned=null        (true, false or null)
//   ref=…
//   vehicle=…
//   source=api 10.0.0.7
//   reading=88
// No value holds a control character (the station refuses them), so no line can pass for
// another.
QByteArray weighingSignedText(const RegisteredWeighing& w);

// The journal record of a weighing, its weight as the station had it (`weight.value` and
// `weight.seq` become the weighing's value and reading); without seq, prev and hash.
JournalRecord weighingRecord(const RegisteredWeighing& w, const JournalWeight& weight);
// The weighing a record tells of; none when it is no weighing record.
std::optional<RegisteredWeighing> weighingOfRecord(const JournalRecord& record);

// The weighing object of the HTTP interface (`positioned` null when unknown).
QJsonObject weighingJson(const RegisteredWeighing& w);
// A weighing object as the interface gave it, back; `error` names the first field that is
// missing or not of its kind.
struct WeighingRead {
    RegisteredWeighing weighing;
    QString error;
};
WeighingRead weighingFromJson(const QJsonObject& object);

// The start record's fact `lastWeighing`: the last weighing's id when the run began, so that
// lastWeighingId() reads back no further than the last start.
void noteLastWeighing(JournalRecord& start, std::uint64_t id);

// The id of the last weighing the journal in `dir` holds, from its end backwards: the last
// weighing record, or the `lastWeighing` fact of a start record met first; 0 for none.
std::uint64_t lastWeighingId(const QString& dir);

} // namespace kelvarin
