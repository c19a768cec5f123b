#pragma once

// GET /api/health, for load balancers and plain monitors: healthy while the line is open,
// the weight current and the journal of record writable. Pure.

#include "station/StationSnapshot.h"

#include <QByteArray>
#include <QStringList>

namespace kelvarin {

struct Health {
    bool ok = true;
    // Why not, one per failed check, in the order line, weight, devices, broker, journal.
    QStringList reasons;
};

Health healthOf(const StationSnapshot& s, StationSnapshot::Clock::time_point now);

// 200 {"ok":true}, or 503 {"ok":false,"reasons":[...]}.
int healthStatus(const Health& health);
QByteArray healthJson(const Health& health);

} // namespace kelvarin
