#pragma once

// What the office program takes from the broker: only stations its [Stations] Allow names,
// and from them only messages of a bounded size whose times are not ahead of its clock.
// Anyone with a broker account can publish under the stations' topics.

#include "FleetTopics.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kelvarin::fleet {

inline constexpr qsizetype MaxStationMessageBytes = 64 * 1024;
inline constexpr qint64 MaxAheadSecs = 60;

// "north/*, south/scale2": patterns of `site/station`, `*` standing for any run of
// characters within its part. Empty: no station at all.
class StationPatterns {
public:
    explicit StationPatterns(const QString& allow);
    bool allows(const StationId& id) const;
    bool empty() const { return patterns_.isEmpty(); }
    const QStringList& patterns() const { return patterns_; }

private:
    QStringList patterns_; // each "site/station", trimmed, as written
};

// Whether `text` matches `pattern`, where `*` stands for any run of characters.
bool wildcardMatches(QStringView pattern, QStringView text);

// A time as the stations write it (ISO 8601 with milliseconds), in UTC; invalid when the text
// is no such time.
QDateTime parseUtc(const QString& text);

// Why a station's message is not taken (its size, a time more than a minute ahead of `now`);
// empty when it may be.
QString messageRefusal(StationTopic topic, const QByteArray& payload, const QDateTime& now);

} // namespace kelvarin::fleet
