/*
 * Thins out repeated refusals with a map from source and cause to a window start and a count of
 * refusals not yet recorded. refused() and due() share that map, and whichever comes first after a
 * window has passed closes it. Nothing here locks the map, so calls must not overlap.
 */
#include "journal/RefusalDigest.h"

namespace kelvarin {

RefusalDigest::RefusalDigest(Options options) : options_(std::move(options)) {}

JournalRecord RefusalDigest::recordOf(const Pair& pair, qint64 count, const QDateTime& first,
                                      const QDateTime& now) const {
    JournalRecord r;
    r.time = now;
    r.kind = JournalKind::Refusal;
    r.event = QStringLiteral("refused");
    r.source = pair.first;
    r.detail = pair.second;
    r.facts = {{QStringLiteral("count"), count},
               {QStringLiteral("first"), first.toUTC().toString(Qt::ISODateWithMs)}};
    return r;
}

std::optional<JournalRecord> RefusalDigest::refused(const QString& source, const QString& cause) {
    const QDateTime now = options_.clock();
    Pair pair{source, cause};
    // Only the source is replaced, so the overflow is still counted separately for each cause.
    if (!held_.contains(pair) && held_.size() >= options_.maxPairs)
        pair.first = OtherSources;
    const auto held = held_.find(pair);
    if (held == held_.end()) {
        // The count starts at 0 because this refusal is recorded at once.
        held_.insert(pair, Held{now, 0, {}});
        return recordOf(pair, 1, now, now);
    }
    // With a one-minute window and no due() in between, refusals at 0, 10 and 70 seconds give a
    // record at once, a counted one, then a record with count 2 whose first is at 10 seconds.
    if (held->windowStart.msecsTo(now) < options_.window.count()) {
        if (held->count++ == 0)
            held->first = now;
        return std::nullopt;
    }
    // The window passed before due() was asked: this refusal closes it.
    const JournalRecord record =
        recordOf(pair, held->count + 1, held->count ? held->first : now, now);
    *held = Held{now, 0, {}};
    return record;
}

QList<JournalRecord> RefusalDigest::due() {
    const QDateTime now = options_.clock();
    QList<JournalRecord> records;
    for (auto held = held_.begin(); held != held_.end();) {
        if (held->windowStart.msecsTo(now) < options_.window.count()) {
            ++held;
        } else if (held->count == 0) {
            // Forgetting the pair means its next refusal is recorded at once again.
            held = held_.erase(held);
        } else {
            records << recordOf(held.key(), held->count, held->first, now);
            *held = Held{now, 0, {}};
            ++held;
        }
    }
    return records;
}

QList<JournalRecord> RefusalDigest::flush() {
    const QDateTime now = options_.clock();
    QList<JournalRecord> records;
    for (auto held = held_.cbegin(); held != held_.cend(); ++held) {
        if (held->count > 0)
            records << recordOf(held.key(), held->count, held->first, now);
    }
    held_.clear();
    return records;
}

} // namespace kelvarin
