/*
 * Holds weighings in the order they were added and answers searches over them as JSON. Signature
 * checks are costly beside a text match, so each result is kept in its entry, dropped when the key
 * changes and worked out again when the entry is next needed. The functions at the end stand
 * outside the index: they turn entries into JSON and read weighings out of a folder of journal
 * files.
 */
#include "WeighingIndex.h"

#include "journal/JournalFiles.h"
#include "journal/WeighingKey.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kelvarin::fleet {

QString signatureCheckName(SignatureCheck check) {
    switch (check) {
    case SignatureCheck::Unchecked:
        return QStringLiteral("unchecked");
    case SignatureCheck::Valid:
        return QStringLiteral("valid");
    case SignatureCheck::Bad:
        return QStringLiteral("bad");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

SignatureCheck WeighingIndex::check(const RegisteredWeighing& weighing) const {
    if (publicKey_.isEmpty())
        return SignatureCheck::Unchecked;
    // Decoding is strict: a signature with any character that is not Base64 is Bad without
    // reaching the verifier.
    const auto raw =
        QByteArray::fromBase64Encoding(weighing.signature, QByteArray::AbortOnBase64DecodingErrors);
    return raw && verifyWeighingSignature(publicKey_, weighingSignedText(weighing), *raw)
               ? SignatureCheck::Valid
               : SignatureCheck::Bad;
}

// The reference points into the vector, so it holds only until the next add, which may move the
// entries. The same goes for the pointers given by search and setPublicKey.
const IndexedWeighing& WeighingIndex::add(const RegisteredWeighing& weighing) {
    entries_.push_back(IndexedWeighing{weighing, check(weighing)});
    return entries_.back();
}

// Writes through a const entry, since the check field is mutable; const searches therefore change
// the index. Without a key the entry stays Unchecked and is tried again next time.
void WeighingIndex::ensureChecked(const IndexedWeighing& entry) const {
    if (entry.check == SignatureCheck::Unchecked)
        entry.check = check(entry.weighing);
}

const IndexedWeighing* WeighingIndex::setPublicKey(const QByteArray& pem) {
    // The same key again keeps every result. A new one only resets the marks, which is quick, and
    // leaves the verifying to ensureChecked.
    if (pem != publicKey_) {
        publicKey_ = pem;
        for (IndexedWeighing& entry : entries_)
            entry.check = SignatureCheck::Unchecked;
    }
    if (entries_.empty())
        return nullptr;
    ensureChecked(entries_.back());
    return &entries_.back();
}

std::vector<const IndexedWeighing*> WeighingIndex::search(const QString& query, std::size_t limit,
                                                          std::size_t* matches) const {
    std::vector<const IndexedWeighing*> found;
    std::size_t count = 0;
    bool isNumber = false;
    const qulonglong id = query.toULongLong(&isNumber);
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        const RegisteredWeighing& w = it->weighing;
        // The id must be equal while ref and vehicle need only contain the text: "12" finds id 12
        // and ref "A-120", but not id 120 by its number. The isNumber guard keeps plain text,
        // which converts to 0, from finding id 0.
        const bool match = query.isEmpty() || (isNumber && w.id == id) ||
                           w.ref.contains(query, Qt::CaseInsensitive) ||
                           w.vehicle.contains(query, Qt::CaseInsensitive);
        if (!match)
            continue;
        // Counted before the limit is looked at, and the walk goes on after the limit is reached,
        // so the count covers every match while only the returned entries cost a signature check.
        ++count;
        if (found.size() < limit) {
            ensureChecked(*it);
            found.push_back(&*it);
        }
    }
    if (matches)
        *matches = count;
    return found;
}

QJsonObject indexedWeighingJson(const IndexedWeighing& entry) {
    QJsonObject object = weighingJson(entry.weighing);
    object.insert(QStringLiteral("check"), signatureCheckName(entry.check));
    return object;
}

QByteArray weighingSearchJson(const WeighingIndex& index, const QString& query, std::size_t limit) {
    std::size_t matches = 0;
    QJsonArray found;
    // Search has already checked these entries, so "unchecked" appears here only while no key is
    // held.
    for (const IndexedWeighing* entry : index.search(query, limit, &matches))
        found.append(indexedWeighingJson(*entry));
    return QJsonDocument(QJsonObject{{QStringLiteral("query"), query},
                                     {QStringLiteral("total"), qint64(index.size())},
                                     {QStringLiteral("matches"), qint64(matches)},
                                     {QStringLiteral("weighings"), found}})
        .toJson(QJsonDocument::Compact);
}

std::vector<RegisteredWeighing> weighingsInCopy(const QString& dir) {
    std::vector<RegisteredWeighing> found;
    for (const QString& name : journalFiles(dir)) {
        QFile f(QDir(dir).filePath(name));
        // A file that cannot be opened is passed over and the rest are still read.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : splitJournalLines(f.readAll()).lines) {
            // The bytes are compared as written, so this relies on records having no space after
            // the colon. It is only a first sieve: weighingOfRecord has the last word on the
            // parsed record.
            if (!line.contains("\"kind\":\"weighing\""))
                continue; // most records are none: no need to read them whole
            const ParsedJournalLine parsed = parseJournalLine(line);
            if (!isReadableRecord(parsed.status))
                continue;
            if (std::optional<RegisteredWeighing> w = weighingOfRecord(parsed.record))
                found.push_back(std::move(*w));
        }
    }
    return found;
}

} // namespace kelvarin::fleet
