#include "FleetTopics.h"

#include "broker/BrokerSchema.h"

#include <QList>

namespace kelvarin::fleet {

std::optional<ParsedTopic> parseStationTopic(QStringView root, QStringView topic) {
    if (root.isEmpty() || !topic.startsWith(root) || topic.size() <= root.size() ||
        topic[root.size()] != u'/')
        return std::nullopt;
    const QList<QStringView> parts = topic.mid(root.size() + 1).split(u'/');
    if (parts.size() < 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    ParsedTopic parsed{{parts[0].toString(), parts[1].toString()}, StationTopic::Other};
    const QStringView leaf = topic.mid(root.size() + 1 + parts[0].size() + 1 + parts[1].size() + 1);
    if (leaf == u"online")
        parsed.topic = StationTopic::Online;
    else if (leaf == u"status")
        parsed.topic = StationTopic::Status;
    else if (leaf == QLatin1String(schema::topic::Identity))
        parsed.topic = StationTopic::Identity;
    else if (leaf == u"journal")
        parsed.topic = StationTopic::Journal;
    else if (leaf == u"cmd/lights/result")
        parsed.topic = StationTopic::LightsResult;
    return parsed;
}

QString fleetSubscription(QStringView root) {
    return root.toString() + QStringLiteral("/+/+/#");
}

QString lightsCommandTopic(QStringView root, const StationId& id) {
    return root.toString() + u'/' + id.site + u'/' + id.station + QStringLiteral("/cmd/lights");
}

} // namespace kelvarin::fleet
