/*
 * Writes a record as one line of JSON closed by its hash, and reads such a line back with a
 * verdict on it. journalContent fixes the bytes, journalHashFor hashes them and journalLine adds
 * the hash at their end; the hash must be stored in the record between the last two, once the
 * other fields are final. parseJournalLine cuts the hash off the raw line and hashes what is left,
 * so it checks the bytes as they stand. A change to the order, spacing or number format here makes
 * journalHashFor disagree with the hashes of lines already written.
 */
#include "journal/JournalRecord.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <cmath>

namespace kelvarin {

namespace {

constexpr qsizetype HashHexSize = 64;
// Nine bytes, the 9 in HashTailSize, which comes to 9 + 64 + 2 = 75.
const QByteArray HashMember = QByteArrayLiteral(",\"hash\":\"");
// `,"hash":"` + 64 hex + `"}` closes every line.
constexpr qsizetype HashTailSize = 9 + HashHexSize + 2;

void appendString(QByteArray& out, QStringView text) {
    out += '"';
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            escaped += QStringLiteral("\\\"");
            break;
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    // Converted as a whole: a character outside the basic plane is two QChars, and neither makes
    // valid UTF-8 alone.
    out += escaped.toUtf8();
    out += '"';
}

void appendKey(QByteArray& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

} // namespace

QByteArray journalWeightNumber(double value) {
    // Rounded to hundredths, halves away from zero, then written from whole numbers: 12.3 gives
    // 1230 and "12.30".
    const qint64 hundredths = std::llround(value * 100);
    const qint64 magnitude = hundredths < 0 ? -hundredths : hundredths;
    // The sign comes from the hundredths, since -5 / 100 is 0 and would lose it: -0.05 gives
    // "-0.05". What rounds to 0 has no sign.
    QByteArray text = hundredths < 0 ? "-" : "";
    text += QByteArray::number(magnitude / 100) + '.';
    const qint64 fraction = magnitude % 100;
    // 5 hundredths are ".05", not ".5".
    if (fraction < 10)
        text += '0';
    text += QByteArray::number(fraction);
    return text;
}

namespace {

bool isHashHex(const QString& text) {
    if (text.size() != HashHexSize)
        return false;
    for (const QChar c : text) {
        // Lower case only, as toHex writes it: parseJournalLine compares the hashes byte by byte.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// `facts` as a record has them: an object of whole numbers and texts; false when not.
bool readFacts(const QJsonValue& value, JournalFacts& facts) {
    if (value.isUndefined())
        return true;
    // journalContent leaves out empty facts, so an empty object is none of its writing.
    if (!value.isObject() || value.toObject().isEmpty())
        return false;
    const QJsonObject o = value.toObject();
    for (auto i = o.begin(); i != o.end(); ++i) {
        if (i.value().isString()) {
            facts.insert(i.key(), i.value().toString());
        } else if (i.value().isDouble() && i.value().toDouble() == double(i.value().toInteger())) {
            // toInteger gives 0 for a number that is not whole, so 1.5 fails the comparison above
            // and is refused.
            facts.insert(i.key(), i.value().toInteger());
        } else {
            return false;
        }
    }
    return true;
}

// The fields of a parsed line; an empty text when every field is as a record has it.
QString readFields(const QJsonObject& o, JournalRecord& r) {
    const auto isText = [&o](const char* key) {
        return o.value(QLatin1StringView(key)).isString();
    };
    // Each of these must be there as a text, though it may be empty; the toString calls below rely
    // on it.
    for (const char* key :
         {"time", "kind", "event", "source", "old", "new", "delivery", "detail", "prev", "hash"}) {
        if (!isText(key))
            return QStringLiteral("no text \"%1\"").arg(QLatin1StringView(key));
    }
    const QJsonValue seq = o.value(u"seq");
    // A number that is not whole comes out as -1, so 1.5 is refused as 0 is; records are numbered
    // from 1.
    if (!seq.isDouble() || seq.toInteger(-1) < 1)
        return QStringLiteral("no record number \"seq\"");
    r.seq = std::uint64_t(seq.toInteger());
    r.time = QDateTime::fromString(o.value(u"time").toString(), Qt::ISODateWithMs);
    if (!r.time.isValid())
        return QStringLiteral("\"time\" is not a time");
    r.time = r.time.toUTC();
    const std::optional<JournalKind> kind = journalKindFromName(o.value(u"kind").toString());
    if (!kind)
        return QStringLiteral(
            "\"kind\" is none of light, line, program, journal, refusal, weighing");
    r.kind = *kind;
    r.event = o.value(u"event").toString();
    r.source = o.value(u"source").toString();
    r.oldState = o.value(u"old").toString();
    r.newState = o.value(u"new").toString();
    r.delivery = o.value(u"delivery").toString();
    r.detail = o.value(u"detail").toString();
    const QJsonObject w = o.value(u"weight").toObject();
    // Without a "weight" object w is empty and fails on its first member.
    if (!w.value(u"value").isDouble() || !w.value(u"seq").isDouble() ||
        !w.value(u"current").isBool() || !w.value(u"stable").isBool() ||
        !(w.value(u"ageMs").isDouble() || w.value(u"ageMs").isNull()))
        return QStringLiteral("\"weight\" lacks value, seq, current, stable or ageMs");
    r.weight.value = w.value(u"value").toDouble();
    r.weight.seq = std::uint64_t(w.value(u"seq").toInteger());
    r.weight.current = w.value(u"current").toBool();
    r.weight.stable = w.value(u"stable").toBool();
    // null means that there is no age, which is kept apart from an age of 0.
    if (w.value(u"ageMs").isNull())
        r.weight.ageMs.reset();
    else
        r.weight.ageMs = w.value(u"ageMs").toInteger();
    if (!readFacts(o.value(u"facts"), r.facts))
        return QStringLiteral("\"facts\" is not an object of numbers and texts");
    const QJsonValue keyed = o.value(u"keyed");
    // "keyed" is either true or absent: journalContent does not write false.
    if (!keyed.isUndefined() && keyed != QJsonValue(true))
        return QStringLiteral("\"keyed\" is not true");
    r.keyed = keyed.isBool();
    const QString prev = o.value(u"prev").toString();
    const QString hash = o.value(u"hash").toString();
    if (!isHashHex(prev) || !isHashHex(hash))
        return QStringLiteral("\"prev\" or \"hash\" is not 64 hex digits");
    r.prev = prev.toLatin1();
    r.hash = hash.toLatin1();
    return {};
}

} // namespace

// These names stand in written lines: after a rename, readFields would refuse the older ones.
QString journalKindName(JournalKind kind) {
    switch (kind) {
    case JournalKind::Light:
        return QStringLiteral("light");
    case JournalKind::Line:
        return QStringLiteral("line");
    case JournalKind::Program:
        return QStringLiteral("program");
    case JournalKind::Journal:
        return QStringLiteral("journal");
    case JournalKind::Refusal:
        return QStringLiteral("refusal");
    case JournalKind::Weighing:
        return QStringLiteral("weighing");
    case JournalKind::Config:
        return QStringLiteral("config");
    case JournalKind::Sequence:
        return QStringLiteral("sequence");
    }
    return {};
}

std::optional<JournalKind> journalKindFromName(QStringView name) {
    // A new kind belongs in this list as well as in the switch above, or its lines are written but
    // not read back.
    for (const JournalKind kind :
         {JournalKind::Light, JournalKind::Line, JournalKind::Program, JournalKind::Journal,
          JournalKind::Refusal, JournalKind::Weighing, JournalKind::Config,
          JournalKind::Sequence}) {
        if (name == journalKindName(kind))
            return kind;
    }
    return std::nullopt;
}

QByteArray journalGenesisHash() {
    // Has the form of a hash, so a record with nothing before it still passes isHashHex with this
    // as its prev.
    return QByteArray(HashHexSize, '0');
}

// The members are written one by one in a fixed order: QJsonObject would sort them by key and so
// give other bytes to hash. The hash itself is not among them.
QByteArray journalContent(const JournalRecord& r) {
    QByteArray out;
    out.reserve(512);
    out += '{';
    appendKey(out, "seq");
    out += QByteArray::number(quint64(r.seq));
    const auto text = [&out](const char* key, QStringView value) {
        out += ',';
        appendKey(out, key);
        appendString(out, value);
    };
    text("time", r.time.toUTC().toString(Qt::ISODateWithMs));
    text("kind", journalKindName(r.kind));
    text("event", r.event);
    text("source", r.source);
    text("old", r.oldState);
    text("new", r.newState);
    text("delivery", r.delivery);
    text("detail", r.detail);
    out += ',';
    appendKey(out, "weight");
    out += '{';
    appendKey(out, "value");
    out += journalWeightNumber(r.weight.value);
    out += ',';
    appendKey(out, "seq");
    out += QByteArray::number(quint64(r.weight.seq));
    out += ',';
    appendKey(out, "current");
    out += r.weight.current ? "true" : "false";
    out += ',';
    appendKey(out, "stable");
    out += r.weight.stable ? "true" : "false";
    out += ',';
    appendKey(out, "ageMs");
    out += r.weight.ageMs ? QByteArray::number(*r.weight.ageMs) : QByteArray("null");
    out += '}';
    // Left out when empty, since readFacts refuses an empty object.
    if (!r.facts.isEmpty()) {
        out += ',';
        appendKey(out, "facts");
        out += '{';
        for (auto fact = r.facts.begin(); fact != r.facts.end(); ++fact) {
            if (fact != r.facts.begin())
                out += ',';
            appendString(out, fact.key());
            out += ':';
            if (const auto* number = std::get_if<qint64>(&fact.value()))
                out += QByteArray::number(*number);
            else
                appendString(out, std::get<QString>(fact.value()));
        }
        out += '}';
    }
    // The mark lies under the hash, so taking it out of a line changes the content.
    if (r.keyed) {
        out += ',';
        appendKey(out, "keyed");
        out += "true";
    }
    // With prev inside the content, a record's hash depends on the hash before it, and a change to
    // an old record shows in the link to the next.
    text("prev", QString::fromLatin1(r.prev));
    out += '}';
    return out;
}

QByteArray journalHashOf(const QByteArray& content) {
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

QByteArray journalKeyedHashOf(const QByteArray& content, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(content, key, QCryptographicHash::Sha256).toHex();
}

QByteArray journalHashFor(const JournalRecord& record, const QByteArray& key) {
    const QByteArray content = journalContent(record);
    // A record without the mark gets the plain hash even when a key is given.
    return record.keyed ? journalKeyedHashOf(content, key) : journalHashOf(content);
}

bool isReadableRecord(JournalLineStatus status) {
    // Unchecked is a keyed record read without the key: its fields are complete, but its hash is
    // not proven.
    return status == JournalLineStatus::Whole || status == JournalLineStatus::Unchecked;
}

// Looks at the start of the line alone, so a line cut short or altered further on still gives its
// number: {"seq":120,"ti gives 120. It is a claim and proves nothing about the record.
std::optional<std::uint64_t> journalClaimedSeq(const QByteArray& line) {
    static const QByteArray start = QByteArrayLiteral("{\"seq\":");
    if (!line.startsWith(start))
        return std::nullopt;
    qsizetype end = start.size();
    // 20 digits are enough for the largest 64-bit number, 18446744073709551615.
    while (end < line.size() && end - start.size() < 20 && line[end] >= '0' && line[end] <= '9')
        ++end;
    bool ok = false;
    // No digits at all, or 20 that make more than 64 bits hold, give nothing.
    const qulonglong seq = line.mid(start.size(), end - start.size()).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(seq) : std::nullopt;
}

QByteArray journalLine(const JournalRecord& record) {
    QByteArray line = journalContent(record);
    // The closing brace makes way for the hash member and comes back after it. record.hash must be
    // set by now, as it is written as it stands.
    line.chop(1);
    line += HashMember + record.hash + "\"}";
    return line;
}

// The line must come without its "\n", which would fail the check of its last two characters. An
// empty key is allowed and matters only for keyed records.
ParsedJournalLine parseJournalLine(const QByteArray& line, const QByteArray& key) {
    ParsedJournalLine parsed;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return parsed; // Incomplete
    // The line is JSON from here on, so the early returns for its form and fields say malformed,
    // with the reason in why.
    parsed.status = JournalLineStatus::Malformed;
    // The hash member is looked for by its distance from the end, because the content below is cut
    // off at the same 75 bytes.
    if (line.size() < HashTailSize ||
        line.mid(line.size() - HashTailSize, HashMember.size()) != HashMember ||
        !line.endsWith("\"}")) {
        parsed.why = QStringLiteral("\"hash\" is not the last member");
        return parsed;
    }
    parsed.why = readFields(doc.object(), parsed.record);
    if (!parsed.why.isEmpty())
        return parsed;
    // Gives back the bytes that were hashed: the tail goes, and the brace that journalLine chopped
    // returns. Using the raw line and not the parsed fields also catches a change in a member that
    // readFields does not look at.
    const QByteArray content = line.left(line.size() - HashTailSize) + '}';
    // Without the key the hash cannot be made anew, which is no sign of damage.
    if (parsed.record.keyed && key.isEmpty()) {
        parsed.status = JournalLineStatus::Unchecked;
        return parsed;
    }
    const QByteArray hash =
        parsed.record.keyed ? journalKeyedHashOf(content, key) : journalHashOf(content);
    // A keyed line tried with another key also ends as altered.
    parsed.status =
        hash == parsed.record.hash ? JournalLineStatus::Whole : JournalLineStatus::Altered;
    return parsed;
}

} // namespace kelvarin
