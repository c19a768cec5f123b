/*
 * Carries a registered weighing between its forms: the journal record, the text its signature is
 * taken over and the JSON object. weighingRecord() and weighingOfRecord() are tied by the fact
 * names below, weighingJson() and weighingFromJson() by their keys, so a field changed on one side
 * must change on the other. lastWeighingId() reads the journal backwards through
 * weighingOfRecord() to find the id used last, helped by the fact noteLastWeighing() puts on a
 * start record.
 */
#include "journal/Weighings.h"

#include "core/JsonBody.h"
#include "journal/JournalFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>

#include <cmath>

namespace kelvarin {

namespace {

// These names stand in the journals: renamed, the facts of records already written would not be
// found, and without `id` weighingOfRecord() refuses the record.
const QString IdFact = QStringLiteral("id");
const QString TextFact = QStringLiteral("text");
const QString UnitFact = QStringLiteral("unit");
const QString RefFact = QStringLiteral("ref");
const QString VehicleFact = QStringLiteral("vehicle");
const QString SignatureFact = QStringLiteral("signature");
const QString PositionedFact = QStringLiteral("positioned");
const QString LastWeighingFact = QStringLiteral("lastWeighing");

// A missing fact and one that holds a number both give an empty text, so callers cannot tell them
// from a stored empty one.
QString textFact(const JournalRecord& r, const QString& name) {
    const auto fact = r.facts.find(name);
    if (fact == r.facts.end())
        return {};
    const QString* text = std::get_if<QString>(&fact.value());
    return text ? *text : QString();
}

// Keeps a missing fact apart from a stored 0, which `positioned` depends on.
std::optional<qint64> numberFact(const JournalRecord& r, const QString& name) {
    const auto fact = r.facts.find(name);
    if (fact == r.facts.end())
        return std::nullopt;
    const qint64* number = std::get_if<qint64>(&fact.value());
    return number ? std::optional<qint64>(*number) : std::nullopt;
}

QByteArray boolText(bool value) {
    return value ? "true" : "false";
}

// A whole number of JSON at or above `least`.
std::optional<std::uint64_t> wholeNumber(const QJsonValue& v, qint64 least) {
    // 12 and 12.0 pass, 12.5 and "12" do not, and 0 passes only when `least` allows it.
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < double(least))
        return std::nullopt;
    return std::uint64_t(v.toInteger());
}

} // namespace

// Signatures cover these exact bytes, so a change of order, name or number format makes existing
// ones fail. journalSeq, hash and signature stay out: the text is the same before and after the
// weighing has its journal record.
QByteArray weighingSignedText(const RegisteredWeighing& w) {
    QByteArray out = "kelvarin-weighing-1\n";
    const auto line = [&out](const char* name, const QByteArray& value) {
        out += name;
        out += '=';
        out += value;
        out += '\n';
    };
    line("id", QByteArray::number(quint64(w.id)));
    line("time", w.time.toUTC().toString(Qt::ISODateWithMs).toUtf8());
    line("value", journalWeightNumber(w.value));
    line("text", w.text.toUtf8());
    line("unit", w.unit.toUtf8());
    line("stable", boolText(w.stable));
    line("positioned", w.positioned ? boolText(*w.positioned) : QByteArray("null"));
    line("ref", w.ref.toUtf8());
    line("vehicle", w.vehicle.toUtf8());
    line("source", w.source.toUtf8());
    line("reading", QByteArray::number(quint64(w.reading)));
    return out;
}

// Value, stable and reading go in through `weight` alone; w.value, w.stable and w.reading are not
// looked at. The two must agree, or the weighing read back gives another signed text than `w`
// does.
JournalRecord weighingRecord(const RegisteredWeighing& w, const JournalWeight& weight) {
    JournalRecord r;
    r.time = w.time;
    r.kind = JournalKind::Weighing;
    r.event = QStringLiteral("registered");
    r.source = w.source;
    r.weight = weight;
    r.facts.insert(IdFact, qint64(w.id));
    r.facts.insert(TextFact, w.text);
    r.facts.insert(UnitFact, w.unit);
    r.facts.insert(RefFact, w.ref);
    r.facts.insert(VehicleFact, w.vehicle);
    r.facts.insert(SignatureFact, QString::fromLatin1(w.signature));
    // Unknown is told by leaving the fact out; a 0 would read back as false.
    if (w.positioned)
        r.facts.insert(PositionedFact, qint64(*w.positioned ? 1 : 0));
    return r;
}

// Kind, event and an id from 1 decide. Any other missing text fact becomes an empty text, and a
// missing `positioned` stays none.
std::optional<RegisteredWeighing> weighingOfRecord(const JournalRecord& r) {
    const std::optional<qint64> id = numberFact(r, IdFact);
    if (r.kind != JournalKind::Weighing || r.event != u"registered" || !id || *id < 1)
        return std::nullopt;
    RegisteredWeighing w;
    w.id = std::uint64_t(*id);
    w.time = r.time;
    w.value = r.weight.value;
    w.text = textFact(r, TextFact);
    w.unit = textFact(r, UnitFact);
    w.stable = r.weight.stable;
    if (const std::optional<qint64> positioned = numberFact(r, PositionedFact))
        w.positioned = *positioned != 0;
    w.ref = textFact(r, RefFact);
    w.vehicle = textFact(r, VehicleFact);
    w.source = r.source;
    w.reading = r.weight.seq;
    w.journalSeq = r.seq;
    w.hash = r.hash;
    w.signature = textFact(r, SignatureFact).toLatin1();
    return w;
}

// An unknown `positioned` is written as null, not left out: weighingFromJson() refuses an object
// without the key.
QJsonObject weighingJson(const RegisteredWeighing& w) {
    return {
        {QStringLiteral("id"), qint64(w.id)},
        {QStringLiteral("time"), w.time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("value"), w.value},
        {QStringLiteral("text"), w.text},
        {QStringLiteral("unit"), w.unit},
        {QStringLiteral("stable"), w.stable},
        {QStringLiteral("positioned"), w.positioned ? QJsonValue(*w.positioned) : QJsonValue()},
        {QStringLiteral("ref"), w.ref},
        {QStringLiteral("vehicle"), w.vehicle},
        {QStringLiteral("source"), w.source},
        {QStringLiteral("reading"), qint64(w.reading)},
        {QStringLiteral("journalSeq"), qint64(w.journalSeq)},
        {QStringLiteral("hash"), QString::fromLatin1(w.hash)},
        {QStringLiteral("signature"), QString::fromLatin1(w.signature)},
    };
}

// Returns at the first field that does not fit. `weighing` is then filled only up to that field,
// so look at `error` before using it.
WeighingRead weighingFromJson(const QJsonObject& o) {
    WeighingRead read;
    RegisteredWeighing& w = read.weighing;
    const auto fail = [&read](const char* field, const char* what) {
        read.error =
            QStringLiteral("\"%1\" %2").arg(QLatin1StringView(field), QLatin1StringView(what));
        return read;
    };
    const auto text = [&o](const char* field, QString& into) {
        const QJsonValue v = o.value(QLatin1StringView(field));
        if (!v.isString() || hasControlCharacter(v.toString()))
            return false;
        into = v.toString();
        return true;
    };
    const std::optional<std::uint64_t> id = wholeNumber(o.value(u"id"), 1);
    if (!id)
        return fail("id", "is not a whole number from 1");
    w.id = *id;
    QString time;
    if (!text("time", time))
        return fail("time", "is not a text");
    w.time = QDateTime::fromString(time, Qt::ISODateWithMs);
    // Parsing takes other spellings of a moment too; writing it back and comparing admits only the
    // one the signed text uses. "2026-12-18T04:30:00.123+01:00" comes back as
    // "2026-12-18T03:30:00.123Z" and is refused.
    if (!w.time.isValid() || w.time.toUTC().toString(Qt::ISODateWithMs) != time)
        return fail("time", "is not a UTC time with milliseconds");
    if (!o.value(u"value").isDouble())
        return fail("value", "is not a number");
    w.value = o.value(u"value").toDouble();
    if (!text("text", w.text))
        return fail("text", "is not a text");
    if (!text("unit", w.unit))
        return fail("unit", "is not a text");
    if (!o.value(u"stable").isBool())
        return fail("stable", "is not true or false");
    w.stable = o.value(u"stable").toBool();
    const QJsonValue positioned = o.value(u"positioned");
    if (positioned.isBool())
        w.positioned = positioned.toBool();
    else if (!positioned.isNull())
        return fail("positioned", "is not true, false or null");
    if (!text("ref", w.ref))
        return fail("ref", "is not a text");
    if (!text("vehicle", w.vehicle))
        return fail("vehicle", "is not a text");
    if (!text("source", w.source))
        return fail("source", "is not a text");
    const std::optional<std::uint64_t> reading = wholeNumber(o.value(u"reading"), 0);
    if (!reading)
        return fail("reading", "is not a whole number");
    w.reading = *reading;
    QString signature;
    if (!text("signature", signature))
        return fail("signature", "is not a text");
    w.signature = signature.toLatin1();
    // Neither journalSeq nor hash is part of the signed text. Where they are missing, they stay 0
    // and empty without an error.
    if (const std::optional<std::uint64_t> seq = wholeNumber(o.value(u"journalSeq"), 1))
        w.journalSeq = *seq;
    w.hash = o.value(u"hash").toString().toLatin1();
    return read;
}

void noteLastWeighing(JournalRecord& start, std::uint64_t id) {
    start.facts.insert(LastWeighingFact, qint64(id));
}

// Relies on journalFiles() listing the newest file last. With weighings 41 and 42, then a start
// record noting 42, the start answers 42 and no older line is parsed; had 43 followed the start,
// 43 would be met first.
std::uint64_t lastWeighingId(const QString& dir) {
    const QStringList files = journalFiles(dir);
    for (qsizetype f = files.size() - 1; f >= 0; --f) {
        QFile file(QDir(dir).filePath(files[f]));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArrayList lines = splitJournalLines(file.readAll()).lines;
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            // Any record with its fields: an altered one still claims its id, never reused.
            const ParsedJournalLine parsed = parseJournalLine(lines[i]);
            if (parsed.status == JournalLineStatus::Incomplete ||
                parsed.status == JournalLineStatus::Malformed)
                continue;
            const JournalRecord& r = parsed.record;
            if (const std::optional<RegisteredWeighing> w = weighingOfRecord(r))
                return w->id;
            // A start record without the fact does not end the search. A negative value becomes 0,
            // as the cast to unsigned would turn -1 into a huge id.
            if (r.kind == JournalKind::Program && r.event == u"start")
                if (const std::optional<qint64> last = numberFact(r, LastWeighingFact))
                    return std::uint64_t(std::max<qint64>(0, *last));
        }
    }
    return 0;
}

} // namespace kelvarin
