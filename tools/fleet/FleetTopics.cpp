/*
 * Splits a broker topic into station and subject, and builds the topics to subscribe to, command
 * on and hear results from, all in the layout `<root>/<site>/<station>/<leaf>`.
 */
#include "FleetTopics.h"

#include "broker/BrokerSchema.h"

#include <QList>

namespace kelvarin::fleet {

std::optional<ParsedTopic> parseStationTopic(QStringView root, QStringView topic) {
    // The length test must come before the index, and the slash test keeps root `kelvarin` from
    // matching `kelvarinx/...`.
    if (root.isEmpty() || !topic.startsWith(root) || topic.size() <= root.size() ||
        topic[root.size()] != u'/')
        return std::nullopt;
    const QList<QStringView> parts = topic.mid(root.size() + 1).split(u'/');
    if (parts.size() < 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    ParsedTopic parsed{{parts[0].toString(), parts[1].toString()}, StationTopic::Other};
    // The leaf is the whole rest, slashes included: in `kelvarin/north/scale2/status` it starts at
    // 8+1+5+1+6+1 = 22. The three parts required above keep that offset within the topic's length.
    const QStringView leaf = topic.mid(root.size() + 1 + parts[0].size() + 1 + parts[1].size() + 1);
    using namespace schema::topic;
    if (leaf == QLatin1String(Online))
        parsed.topic = StationTopic::Online;
    else if (leaf == QLatin1String(Status))
        parsed.topic = StationTopic::Status;
    else if (leaf == QLatin1String(Identity))
        parsed.topic = StationTopic::Identity;
    else if (leaf == QLatin1String(Journal))
        parsed.topic = StationTopic::Journal;
    else if (leaf == QLatin1String(LightsResult))
        parsed.topic = StationTopic::LightsResult;
    return parsed;
}

QString fleetSubscription(QStringView root) {
    // `#` also matches the program's own light commands, which parse as Other.
    return root.toString() + QStringLiteral("/+/+/#");
}

QString lightsCommandTopic(QStringView root, const StationId& id) {
    return root.toString() + u'/' + id.site + u'/' + id.station + u'/' +
           QLatin1String(schema::topic::LightsCommand);
}

QString lightsResultTopic(QStringView root, const StationId& id) {
    return root.toString() + u'/' + id.site + u'/' + id.station + u'/' +
           QLatin1String(schema::topic::LightsResult);
}

} // namespace kelvarin::fleet
