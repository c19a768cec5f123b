#include "FleetSettings.h"

#include "core/IniFile.h"

namespace kelvarin::fleet {

QList<FleetSettingKey> fleetSettingKeys() {
    return {
        {u"Mqtt", u"ClientId", u"",
         u"the office program's client id at the broker, under which the broker keeps its "
         u"session and the journal records sent while it is away; empty: "
         u"`kelvarin-fleet-<host name>`; two office programs on one broker need two ids"},
        {u"Network", u"NetPort", u"17080", u"the office page's and API's HTTP port"},
        {u"Network", u"Bind", u"",
         u"the one address the HTTP server listens on (`127.0.0.1`); empty: every address"},
        {u"Network", u"WriteToken", u"",
         u"when set, a light command needs `Authorization: Bearer <token>`, else 401; the "
         u"token stays here (the command to the station is signed with `[Mqtt] CommandKey`); "
         u"never logged"},
        {u"Network", u"AllowHost", u"",
         u"host names a browser may reach the office program by (`office.example.com`), "
         u"beyond `localhost`, address literals and this machine's own name; a browser's "
         u"request naming another host gets 421"},
        {u"Copies", u"Dir", u"copies",
         u"the journal copies' folder: one folder `<site>/<station>` each; relative: to the "
         u"working directory"},
        {u"Alarms", u"StaleAfterS", u"10",
         u"a station whose weight has not been current for this many seconds is an alarm"},
        {u"Stations", u"Allow", u"",
         u"the stations the program takes, as `site/station` patterns separated by commas, "
         u"`*` for any run of characters within a part (`north/*, south/scale2`); any other "
         u"is counted and logged once, never listed or sent a command; empty: none"},
        {u"Stations", u"Max", u"1000",
         u"at most this many stations are taken in; further ones are logged once"},
    };
}

namespace {

const FleetSettingKey& keyOf(QStringView section, QStringView key) {
    static const QList<FleetSettingKey> keys = fleetSettingKeys();
    for (const FleetSettingKey& k : keys) {
        if (k.section == section && k.key == key)
            return k;
    }
    Q_UNREACHABLE();
}

} // namespace

FleetSettings loadFleetSettings(const IniFile& file) {
    const auto text = [&file](QStringView section, QStringView key) {
        return file.readString(section, key, keyOf(section, key).defaultValue.toString());
    };
    const auto number = [&file](QStringView section, QStringView key) {
        return file.readInteger(section, key, keyOf(section, key).defaultValue.toInt());
    };
    FleetSettings s;
    const qint32 port = number(u"Network", u"NetPort");
    s.netPort = port > 0 && port <= 65535 ? quint16(port) : quint16(17080);
    s.clientId = text(u"Mqtt", u"ClientId").trimmed();
    s.bind = text(u"Network", u"Bind").trimmed();
    s.writeToken = text(u"Network", u"WriteToken");
    s.allowHost = text(u"Network", u"AllowHost");
    s.copiesDir = text(u"Copies", u"Dir").trimmed();
    if (s.copiesDir.isEmpty())
        s.copiesDir = keyOf(u"Copies", u"Dir").defaultValue.toString();
    const qint32 stale = number(u"Alarms", u"StaleAfterS");
    s.staleAfterS = stale > 0 ? stale : 10;
    s.allowStations = text(u"Stations", u"Allow");
    const qint32 max = number(u"Stations", u"Max");
    s.maxStations = max > 0 ? max : 1000;
    return s;
}

} // namespace kelvarin::fleet
