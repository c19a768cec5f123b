/*
 * Answers the questions about a snapshot whose answer depends on when it is asked. The caller
 * passes `now`, so several answers for one reply can share the same instant. weightCurrent is the
 * central rule, and positioned relies on it.
 */
#include "station/StationSnapshot.h"

namespace kelvarin {

namespace {
qint64 ageMs(StationSnapshot::Clock::time_point then, StationSnapshot::Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}
} // namespace

QString StationSnapshot::mqttCommandsError() const {
    return mqtt.value(QStringLiteral("commandsError")).toString();
}

bool StationSnapshot::weightCurrent(Clock::time_point now) const {
    if (!indicatorUsable)
        return false;
    // A limit of 0 or less drops the port check as well as the age check.
    if (maxAgeMs <= 0)
        return true;
    // The limit is inclusive: at 2000, a reply 2000 ms old is current and one 2001 ms old is not.
    return (portOpen || !indicatorOnLine) && decodedAt && ageMs(*decodedAt, now) <= maxAgeMs;
}

QString StationSnapshot::staleReason(Clock::time_point now) const {
    if (!indicatorUsable)
        return QStringLiteral("no indicator: device settings refused");
    if (indicatorOnLine && !portOpen)
        return QStringLiteral("port not open");
    if (!polling)
        return QStringLiteral("polling is off");
    if (!decodedAt)
        return QStringLiteral("none decoded yet");
    return QStringLiteral("last reply %1 ms ago").arg(ageMs(*decodedAt, now));
}

qint64 StationSnapshot::weightAgeMs(Clock::time_point now) const {
    return decodedAt ? ageMs(*decodedAt, now) : -1;
}

std::optional<bool> StationSnapshot::positioned(Clock::time_point now) const {
    if (!inputsPresent)
        return std::nullopt;
    // A stale weight is passed as none, so an old reading cannot count as evidence of the
    // vehicle's position.
    return platformPositioned(beams, weightCurrent(now) ? std::optional(weightValue) : std::nullopt,
                              occupiedAbove);
}

} // namespace kelvarin
