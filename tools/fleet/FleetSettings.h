#pragma once

// The office program's own settings file (`--config`): beside the broker's [Mqtt] keys,
// which it reads as the station does, the keys below. Absent keys give their defaults.

#include <QList>
#include <QString>
#include <QStringView>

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

// One key: where it lives, its value when absent, and what it does. The README's table of
// the office program's settings lists the same keys.
struct FleetSettingKey {
    QStringView section;
    QStringView key;
    QStringView defaultValue;
    QStringView meaning;
};
QList<FleetSettingKey> fleetSettingKeys();

// Never fails: a missing file or key gives the default, a number out of range its default.
FleetSettings loadFleetSettings(const IniFile& file);

} // namespace kelvarin::fleet
