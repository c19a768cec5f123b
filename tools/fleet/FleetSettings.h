#pragma once

// The office program's own settings file (`--config`): beside the broker's [Mqtt] keys,
// which it reads as the station does, the keys below. Absent keys give their defaults.

#include "core/Settings.h"

#include <QList>
#include <QString>

namespace kelvarin {
class IniFile;
}

namespace kelvarin::fleet {

struct FleetSettings {
    QString clientId; // empty: "kelvarin-fleet-<host name>"
    quint16 netPort = 17080;
    QString bind;       // empty: every address
    QString writeToken; // empty: no token needed for a light command
    QString allowHost;  // host names a browser may reach the program by, as written
    QString copiesDir;  // absolute, or relative to the working directory
    int staleAfterS = 10;
    QString allowStations; // "north/*, south/scale2"; empty: no station is taken
    int maxStations = 1000;
};

// The office program's own keys, as the README's table of its settings lists them.
QList<SettingKey> fleetOwnSettingKeys();
// Every key the office program reads: the [Mqtt] keys it shares with the station, then its
// own. Its settings file is checked against these (checkConfig).
QList<SettingKey> fleetSettingKeys();

// Never fails: a missing file or key gives the default, a number out of range its default.
FleetSettings loadFleetSettings(const IniFile& file);

} // namespace kelvarin::fleet
