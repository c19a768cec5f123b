/*
 * Decides what may pass from the broker in two separate checks. Allow patterns are split once, at
 * construction, and a station's id is then matched part by part against each of them until one
 * fits. A message is judged by its size first and by the time it states second, and the answer is
 * the reason for refusing it. Nothing here keeps state between calls apart from the pattern list.
 */
#include "StationGate.h"

#include "broker/BrokerSchema.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kelvarin::fleet {

StationPatterns::StationPatterns(const QString& allow) {
    for (const QString& part : allow.split(u',', Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            patterns_ << pattern;
    }
}

bool StationPatterns::allows(const StationId& id) const {
    for (const QString& pattern : patterns_) {
        const qsizetype slash = pattern.indexOf(u'/');
        if (slash < 0)
            continue; // no "site/station": matches nothing rather than guessing
        if (wildcardMatches(QStringView(pattern).left(slash), id.site) &&
            wildcardMatches(QStringView(pattern).mid(slash + 1), id.station))
            return true;
    }
    return false;
}

bool wildcardMatches(QStringView pattern, QStringView text) {
    const QList<QStringView> pieces = pattern.split(u'*');
    if (pieces.size() == 1)
        return pattern == text;
    // The length test keeps the two ends from sharing characters: "ab*ba" must not match "aba",
    // which starts and ends rightly but has 3 characters where 4 are needed.
    if (!text.startsWith(pieces.first()) || !text.endsWith(pieces.last()) ||
        text.size() < pieces.first().size() + pieces.last().size())
        return false;
    qsizetype at = pieces.first().size();
    const qsizetype end = text.size() - pieces.last().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        // Taking the leftmost find leaves the most room for later pieces, so no backtracking is
        // needed. For "s*le*2" on "scale2", "le" is sought in "scale" from 1 and found at 3.
        const qsizetype found = text.left(end).indexOf(pieces[i], at);
        if (found < 0)
            return false;
        at = found + pieces[i].size();
    }
    return true;
}

QDateTime parseUtc(const QString& text) {
    // A text without a zone or offset is read as local time before it is converted.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : t;
}

namespace {

// The time a message states: a status's last light change, a journal record's time.
QString statedTime(StationTopic topic, const QJsonObject& object) {
    if (topic == StationTopic::Status)
        return object.value(QLatin1String(schema::status::Lights))
            .toObject()
            .value(QLatin1String(schema::status::LightsChangedAt))
            .toString();
    if (topic == StationTopic::Journal)
        return object.value(QLatin1String(schema::record::Time)).toString();
    return {};
}

} // namespace

QString messageRefusal(StationTopic topic, const QByteArray& payload, const QDateTime& now) {
    // Size comes first so that an oversized payload is never parsed.
    if (payload.size() > MaxStationMessageBytes)
        return QStringLiteral("larger than %1 bytes").arg(MaxStationMessageBytes);
    if (topic != StationTopic::Status && topic != StationTopic::Journal)
        return {};
    const QString stated = statedTime(topic, QJsonDocument::fromJson(payload).object());
    const QDateTime time = parseUtc(stated);
    // Only a readable time can refuse a message; one exactly 60 seconds ahead still passes.
    if (time.isValid() && time > now.addSecs(MaxAheadSecs))
        return QStringLiteral("its time %1 is more than a minute ahead").arg(stated.left(40));
    return {};
}

} // namespace kelvarin::fleet
