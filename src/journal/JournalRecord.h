#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin {

// What a journal record tells of.
enum class JournalKind {
    Light,   // a light change: event "change"
    Line,    // the serial line: "opened", "lost", "restored", "closed"
    Program, // the program: "start", "stop"
};
QString journalKindName(JournalKind kind); // "light", "line", "program"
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

// One record of the journal of record.
//
// On disk a record is one line of JSON with its keys in this fixed order:
//   {"seq":12,"time":"2025-03-04T05:06:07.089Z","kind":"light","event":"change",
//    "source":"http 10.0.0.7","old":"0000","new":"0100","delivery":"Success","detail":"",
//    "weight":{"value":1234.50,"seq":88,"current":true,"stable":true,"ageMs":120},
//    "prev":"<64 hex>","hash":"<64 hex>"}
// `hash` is the SHA-256 (lower-case hex) of the line's own bytes without the `,"hash":...`
// member, that is of the record's canonical JSON up to and including `prev`, closed with
// `}`. As `prev` is the hash of the record before, each hash covers the whole chain behind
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
    QByteArray prev; // hex
    QByteArray hash; // hex

    bool operator==(const JournalRecord&) const = default;
};

// `prev` of the first record ever.
QByteArray journalGenesisHash();

// The record's canonical JSON without `hash` (what the hash is taken of).
QByteArray journalContent(const JournalRecord& record);
// The lower-case hex SHA-256 of a record's content.
QByteArray journalHashOf(const QByteArray& content);
// The record's line (without the line end), `hash` included as the record has it.
QByteArray journalLine(const JournalRecord& record);

// What one line of a journal file is.
enum class JournalLineStatus {
    Whole,      // a record whose hash matches its content
    Incomplete, // not a whole JSON record: a line cut short (a crash mid-write) or garbage
    Altered,    // a record whose hash does not match its content
    Malformed,  // whole JSON whose fields are not a record's
};
struct ParsedJournalLine {
    JournalLineStatus status = JournalLineStatus::Incomplete;
    JournalRecord record; // filled for Whole and Altered
    QString why;          // for Malformed: what is wrong
};
ParsedJournalLine parseJournalLine(const QByteArray& line);

} // namespace kelvarin
