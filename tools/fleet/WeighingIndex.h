#pragma once

// One station's registered weighings as its journal copy holds them, in memory for the
// office page: the last one, a search by id, ref or vehicle, and each one's signature
// checked against the station's published public key.

#include "journal/Weighings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace kelvarin::fleet {

enum class SignatureCheck {
    Unchecked, // no public key of the station yet
    Valid,
    Bad, // the signature is not the station's key's over the weighing's fields
};
QString signatureCheckName(SignatureCheck check); // "unchecked", "valid", "bad"

struct IndexedWeighing {
    RegisteredWeighing weighing;
    // Checked when the weighing comes with the key known, else when it is first shown.
    mutable SignatureCheck check = SignatureCheck::Unchecked;
};

class WeighingIndex {
public:
    // A weighing record the copy took: checked at once when the key is known.
    // Returns the entry as indexed.
    const IndexedWeighing& add(const RegisteredWeighing& weighing);
    // The station's public key (PEM). When it differs from the one held, every weighing is
    // to be checked again: the last one at once (returned), the others when a search shows
    // them, so that a copy of many weighings read after a restart does not hold the program
    // up. Null when there is no weighing.
    const IndexedWeighing* setPublicKey(const QByteArray& pem);
    const QByteArray& publicKey() const { return publicKey_; }

    // Newest first, at most `limit`: `query` empty gives every weighing; a number gives the
    // weighing of that id too; any text, those whose ref or vehicle holds it (letter case
    // aside). `matches` is told how many matched in all. The weighings returned are checked.
    std::vector<const IndexedWeighing*> search(const QString& query, std::size_t limit,
                                               std::size_t* matches = nullptr) const;

    const IndexedWeighing* last() const { return entries_.empty() ? nullptr : &entries_.back(); }
    std::size_t size() const { return entries_.size(); }

private:
    SignatureCheck check(const RegisteredWeighing& weighing) const;
    void ensureChecked(const IndexedWeighing& entry) const;

    QByteArray publicKey_;
    std::vector<IndexedWeighing> entries_; // in the copy's order
};

// {"id","time","value","text","unit","ref","vehicle","signature","check":"valid|bad|unchecked",
//  ...} : the weighing object as the station answers it, and the office's check.
QJsonObject indexedWeighingJson(const IndexedWeighing& entry);
// GET /api/fleet/<site>/<station>/weighings?q=…: {"query","total","matches","weighings":[...]}
// (newest first, at most `limit`).
QByteArray weighingSearchJson(const WeighingIndex& index, const QString& query, std::size_t limit);

// Every weighing record in a journal copy's folder, in order.
std::vector<RegisteredWeighing> weighingsInCopy(const QString& dir);

} // namespace kelvarin::fleet
