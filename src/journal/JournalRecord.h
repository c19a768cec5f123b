#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace kelvarin {

// What a journal record tells of.
enum class JournalKind {
    Light,    // a light change: event "change"
    Line,     // the serial line: "opened", "lost", "restored", "closed"
    Program,  // the program: "start", "stop"
    Journal,  // the journal itself: "torn", "break", "pruned" (see JournalNotes.h)
    Refusal,  // refused writes: "refused", counted (see RefusalDigest.h)
    Weighing, // a registered weighing: "registered" (see Weighings.h)
    Config,   // the settings that shape a weighing or the lights changed: "change"
    Sequence, // the automatic light sequence: its phase ("idle", …), or "auto" / "off"
};
// "light", "line", "program", "journal", "refusal", "weighing", "config", "sequence"
QString journalKindName(JournalKind kind);
std::optional<JournalKind> journalKindFromName(QStringView name);

// The weight at the moment of a record, as the station had it.
struct JournalWeight {
    double value = 0;            // in the indicator's units, hundredths exact
    std::uint64_t seq = 0;       // the count of decoded replies
    bool current = false;        // as GetWeight would judge it
    bool stable = false;         // the last replies showed the same value
    std::optional<qint64> ageMs; // since the last decoded reply; none without one

    bool operator==(const JournalWeight&) const = default;
};

// A fact a record carries beyond the common fields: a whole number or a text.
using JournalFact = std::variant<qint64, QString>;
using JournalFacts = QMap<QString, JournalFact>; // written in key order

// One record of the journal of record.
//
// On disk a record is one line of JSON with its keys in this fixed order:
//   {"seq":12,"time":"2025-03-04T05:06:07.089Z","kind":"light","event":"change",
//    "source":"http 10.0.0.7","old":"0000","new":"0100","delivery":"Success","detail":"",
//    "weight":{"value":1234.50,"seq":88,"current":true,"stable":true,"ageMs":120},
//    "prev":"<64 hex>","hash":"<64 hex>"}
// Two members may stand between `weight` and `prev`: `"facts":{...}` (the record's facts,
// keys in order; only when it has any) and `"keyed":true` (its hash is keyed).
// `hash` is the SHA-256 (lower-case hex) of the line's own bytes without the `,"hash":...`
// member, that is of the record's canonical JSON up to and including `prev`, closed with
// `}`; for a keyed record it is the HMAC-SHA-256 of the same bytes with the journal's key.
// As `prev` is the hash of the record before, each hash covers the whole chain behind
// it: an edited, removed or reordered record no longer matches the record after it. The
// very first record's `prev` is 64 zeros.
struct JournalRecord {
    std::uint64_t seq = 0; // 1 for the first record ever, then one more each
    QDateTime time;        // UTC, milliseconds
    JournalKind kind = JournalKind::Light;
    QString event;
    QString source;   // light: who ("button 3", "http <address>", "start-up", ...); line: port
    QString oldState; // light: the lights before, as GetTrafficState answers ("0000")
    QString newState; // light: the lights after
    QString delivery; // light: "Success" or why the command did not go out whole
    QString detail;   // line lost: the system's text; program start: the version
    JournalWeight weight;
    JournalFacts facts;
    bool keyed = false; // `hash` is an HMAC with the journal's key
    QByteArray prev;    // hex
    QByteArray hash;    // hex

    bool operator==(const JournalRecord&) const = default;
};

// A weight as records and signed weighings write it: hundredths exactly ("1234.50", "-0.05").
QByteArray journalWeightNumber(double value);

// `prev` of the first record ever.
QByteArray journalGenesisHash();

// The record's canonical JSON without `hash` (what the hash is taken of).
QByteArray journalContent(const JournalRecord& record);
// The lower-case hex SHA-256 of a record's content.
QByteArray journalHashOf(const QByteArray& content);
// The lower-case hex HMAC-SHA-256 of a record's content with a key.
QByteArray journalKeyedHashOf(const QByteArray& content, const QByteArray& key);
// The hash a record's content gets: keyed when the record is.
QByteArray journalHashFor(const JournalRecord& record, const QByteArray& key);
// The record's line (without the line end), `hash` included as the record has it.
QByteArray journalLine(const JournalRecord& record);

// What one line of a journal file is.
enum class JournalLineStatus {
    Whole,      // a record whose hash matches its content
    Incomplete, // not a whole JSON record: a line cut short (a crash mid-write) or garbage
    Altered,    // a record whose hash does not match its content
    Malformed,  // whole JSON whose fields are not a record's
    Unchecked,  // a keyed record read without the key: its hash cannot be checked here
};
// A record to read: Whole, or Unchecked for want of the key.
bool isReadableRecord(JournalLineStatus status);
struct ParsedJournalLine {
    JournalLineStatus status = JournalLineStatus::Incomplete;
    JournalRecord record; // filled for Whole, Altered and Unchecked
    QString why;          // for Malformed: what is wrong
};
// `key`: the journal's key, to check keyed records with; without it they are Unchecked.
ParsedJournalLine parseJournalLine(const QByteArray& line, const QByteArray& key = {});

// The record number a line begins with (`{"seq":N`), whatever follows; what a line cut
// short or altered still claims.
std::optional<std::uint64_t> journalClaimedSeq(const QByteArray& line);

} // namespace kelvarin
