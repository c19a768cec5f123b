#pragma once

#include "station/StationSnapshot.h"

#include <QString>

namespace kelvarin {

// The status bar's panel of the platform's position sensors, as the station tells them: each
// beam and whether the vehicle stands wholly on the platform, or that the sensors are lost.
// Empty without sensors ([Inputs] absent): the window then makes no panel.
QString platformPanelText(const StationSnapshot& s, StationSnapshot::Clock::time_point now);

} // namespace kelvarin
