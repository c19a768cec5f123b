#pragma once

// The station topics the office program reads and writes, under "<root>/<site>/<station>/"
// (their leaves in broker/BrokerSchema.h).

#include <QString>
#include <QStringView>
#include <optional>

namespace kelvarin::fleet {

// A station as the broker names it.
struct StationId {
    QString site;
    QString station;

    // "site/station": the key the program files a station under.
    QString key() const { return site + u'/' + station; }
    bool operator==(const StationId&) const = default;
    bool operator<(const StationId& other) const {
        return site != other.site ? site < other.site : station < other.station;
    }
};

// What a message on a station's topic is about; Other is read by nobody here (a command
// to a station, a topic of a newer station).
enum class StationTopic { Online, Status, Identity, Journal, LightsResult, Other };

struct ParsedTopic {
    StationId id;
    StationTopic topic = StationTopic::Other;
};
// "<root>/<site>/<station>/<leaf...>"; nothing when the topic is not under the root or
// names no site and station.
std::optional<ParsedTopic> parseStationTopic(QStringView root, QStringView topic);

// "<root>/+/+/#": every station's every topic.
QString fleetSubscription(QStringView root);
// "<root>/<site>/<station>/cmd/lights" and its result's topic.
QString lightsCommandTopic(QStringView root, const StationId& id);
QString lightsResultTopic(QStringView root, const StationId& id);

} // namespace kelvarin::fleet
