/*
 * Turns one snapshot into a health verdict and renders it for HTTP. healthOf collects a reason for
 * each check that fails, and the verdict is good exactly when that list stays empty; healthStatus
 * and healthJson then derive the status code and the body from the same Health. The snapshot and
 * `now` alone decide the result.
 */
#include "station/StationHealth.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvarin {

Health healthOf(const StationSnapshot& s, StationSnapshot::Clock::time_point now) {
    Health health;
    // A closed port counts only while a driver uses the line; with both drivers elsewhere the
    // station can be healthy with it shut.
    if (s.lineInUse && !s.portOpen)
        health.reasons << QStringLiteral("line %1").arg(s.lineState);
    if (!s.weightCurrent(now))
        health.reasons << QStringLiteral("weight not current: ") + s.staleReason(now);
    if (!s.devicesError.isEmpty())
        health.reasons << QStringLiteral("device settings refused: ") + s.devicesError;
    if (!s.brokerError.isEmpty())
        health.reasons << QStringLiteral("broker settings refused: ") + s.brokerError;
    if (s.inputsPresent && !s.beams)
        health.reasons << QStringLiteral("inputs lost: ") + s.inputsProblem;
    if (!s.journalWritable)
        health.reasons << QStringLiteral("journal not writable");
    if (const QString why = s.mqttCommandsError(); !why.isEmpty())
        health.reasons << QStringLiteral("mqtt commands refused: ") + why;
    health.ok = health.reasons.isEmpty();
    return health;
}

int healthStatus(const Health& health) {
    return health.ok ? 200 : 503;
}

QByteArray healthJson(const Health& health) {
    QJsonObject object{{QStringLiteral("ok"), health.ok}};
    if (!health.ok)
        object.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(health.reasons));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace kelvarin
