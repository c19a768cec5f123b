#pragma once

#include "journal/JournalRecord.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace kelvarin {

// Folds refused writes into records of the journal: at most one record per source and cause
// a window (a minute), with a count, so that thousands of refusals a second leave a trace
// without flooding the journal. A record is
//   kind "refusal", event "refused", source (who: "http 10.0.0.7"), detail (the cause:
//   "401 wrong token"), facts {"count": refusals it stands for, "first": the time of the
//   first of them}
// The first refusal of a pair is recorded at once; those that follow within the window are
// counted and recorded together when it has passed (due()), which starts the next window.
class RefusalDigest {
public:
    using Clock = std::function<QDateTime()>;
    struct Options {
        std::chrono::milliseconds window = std::chrono::minutes(1);
        // Pairs held at most; refusals of further sources count under "other sources".
        qsizetype maxPairs = 1000;
        Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    };
    static inline const QString OtherSources = QStringLiteral("other sources");

    RefusalDigest() : RefusalDigest(Options{}) {}
    explicit RefusalDigest(Options options);

    // A refused write. The record to append now when the pair has none in its window; none
    // when the refusal is counted for later.
    std::optional<JournalRecord> refused(const QString& source, const QString& cause);
    // The records of pairs whose window has passed with refusals counted in it; pairs whose
    // window passed without any are forgotten. Call every few seconds.
    QList<JournalRecord> due();
    // The records of every pair with refusals counted, and nothing held after (at stop).
    QList<JournalRecord> flush();

private:
    struct Held {
        QDateTime windowStart;
        qint64 count = 0; // refusals since the window started
        QDateTime first;  // the first of them
    };
    using Pair = std::pair<QString, QString>; // source, cause
    JournalRecord recordOf(const Pair& pair, qint64 count, const QDateTime& first,
                           const QDateTime& now) const;

    Options options_;
    QMap<Pair, Held> held_;
};

} // namespace kelvarin
