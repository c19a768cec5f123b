/*
 * Builds the journal's records about itself and reads them back. The torn, break and pruned notes
 * share one kind and differ by event; what they tell is in their facts, under keys that the
 * writing and the reading functions must spell alike. When a key is missing or holds the other
 * type, textFact gives an empty text and numberFact gives nothing. The number, time, prev and hash
 * are not set here, so a note must be given them before it is written.
 */
#include "journal/JournalNotes.h"

#include <QCryptographicHash>

namespace kelvarin {

namespace {

JournalRecord note(const QString& event, const JournalFacts& facts) {
    JournalRecord r;
    r.kind = JournalKind::Journal;
    r.event = event;
    r.source = QStringLiteral("journal");
    r.facts = facts;
    return r;
}

// Tells notes by kind and event alone; the facts may still be missing or of the wrong type.
bool isNote(const JournalRecord& r, QStringView event) {
    return r.kind == JournalKind::Journal && r.event == event;
}

QString textFact(const JournalRecord& r, const QString& key) {
    const JournalFact fact = r.facts.value(key, QString());
    const auto* text = std::get_if<QString>(&fact);
    return text ? *text : QString();
}

std::optional<qint64> numberFact(const JournalRecord& r, const QString& key) {
    // The fallback is a text, so a missing key and a key that holds a text both end as nothing.
    const JournalFact fact = r.facts.value(key, QString());
    const auto* number = std::get_if<qint64>(&fact);
    return number ? std::optional<qint64>(*number) : std::nullopt;
}

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

JournalRecord tornNote(const JournalPlace& place, const QByteArray& bytes) {
    JournalRecord r = note(QStringLiteral("torn"), {{QStringLiteral("file"), place.file},
                                                    {QStringLiteral("line"), place.line},
                                                    {QStringLiteral("bytes"), bytes.size()},
                                                    {QStringLiteral("sha256"), sha256Of(bytes)}});
    r.detail = QStringLiteral("a write cut short");
    return r;
}

bool isTornNote(const JournalRecord& record) {
    return isNote(record, u"torn");
}

bool noteTellsOfTorn(const JournalRecord& note, const JournalPlace& place,
                     const QByteArray& bytes) {
    // All four facts must agree, so a note cannot stand for another torn line or for other bytes
    // at the same place. A missing number equals no number.
    return isTornNote(note) && textFact(note, QStringLiteral("file")) == place.file &&
           numberFact(note, QStringLiteral("line")) == place.line &&
           numberFact(note, QStringLiteral("bytes")) == bytes.size() &&
           textFact(note, QStringLiteral("sha256")) == sha256Of(bytes);
}

QString tornNoteFile(const JournalRecord& note) {
    return textFact(note, QStringLiteral("file"));
}

JournalRecord breakNote(const JournalPlace& place, const QString& why,
                        std::optional<std::uint64_t> claimedSeq) {
    JournalFacts facts{{QStringLiteral("file"), place.file},
                       {QStringLiteral("line"), place.line},
                       {QStringLiteral("why"), why}};
    // When the line claimed no number the fact is absent, not 0.
    if (claimedSeq)
        facts.insert(QStringLiteral("claimedSeq"), qint64(*claimedSeq));
    JournalRecord r = note(QStringLiteral("break"), facts);
    r.detail = QStringLiteral("the end of the journal did not verify at start; a new segment");
    return r;
}

bool isBreakNote(const JournalRecord& record) {
    return isNote(record, u"break");
}

QString breakNoteWhy(const JournalRecord& note) {
    return textFact(note, QStringLiteral("why"));
}

JournalRecord prunedNote(const JournalPruned& pruned) {
    JournalRecord r = note(QStringLiteral("pruned"),
                           {{QStringLiteral("files"), pruned.files},
                            {QStringLiteral("first"), pruned.first},
                            {QStringLiteral("last"), pruned.last},
                            {QStringLiteral("lastSeq"), qint64(pruned.lastSeq)},
                            {QStringLiteral("lastHash"), QString::fromLatin1(pruned.lastHash)}});
    r.detail = QStringLiteral("files older than KeepDays removed");
    return r;
}

std::optional<JournalPruned> prunedOf(const JournalRecord& record) {
    if (!isNote(record, u"pruned"))
        return std::nullopt;
    const std::optional<qint64> files = numberFact(record, QStringLiteral("files"));
    const std::optional<qint64> lastSeq = numberFact(record, QStringLiteral("lastSeq"));
    // A negative number would turn huge as unsigned: -1 would become 18446744073709551615.
    if (!files || !lastSeq || *lastSeq < 0)
        return std::nullopt;
    // The texts are not checked: a missing first, last or lastHash comes out empty.
    return JournalPruned{*files, textFact(record, QStringLiteral("first")),
                         textFact(record, QStringLiteral("last")), std::uint64_t(*lastSeq),
                         textFact(record, QStringLiteral("lastHash")).toLatin1()};
}

} // namespace kelvarin
