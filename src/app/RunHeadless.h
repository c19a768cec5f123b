#pragma once

#include <QString>

class QCoreApplication;

namespace kelvarin {

// Runs the station without a window until SIGTERM, SIGINT or SIGHUP, which end it as
// "Выход" does, with code 0. Polling is on from the start.
int runHeadless(QCoreApplication& app, const QString& configPath);

} // namespace kelvarin
