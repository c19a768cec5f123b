#pragma once

#include "core/Settings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvarin {

class IniFile;
class StationView;

// What start-up found in the settings file, each finding naming its line: warnings the
// program runs with, and errors that keep the HTTP server from starting.
struct SettingsReport {
    QStringList warnings;
    QStringList errors;

    bool empty() const { return warnings.isEmpty() && errors.isEmpty(); }
};

// Every key the station reads from its settings file, one list from every part's
// descriptors: the core's (settingKeys(): the classic keys, [Safety], [Journal], the broker's
// [Mqtt]) and the devices' ([Indicator], [Lights], [Debug]).
QList<SettingKey> stationSettingKeys();

// Checks the file against the keys the station reads (stationSettingKeys(), checkConfig), with Bind
// checked against this machine's addresses. Throws StationError when the file exists but is no
// text: the program never runs on defaults instead.
SettingsReport checkSettingsFile(const IniFile& file);

// One operator log line for each finding.
void logSettingsReport(StationView& view, const SettingsReport& report);

// Why the HTTP server is not started, for the log and the box.
QString httpRefusedText(const SettingsReport& report);

} // namespace kelvarin
