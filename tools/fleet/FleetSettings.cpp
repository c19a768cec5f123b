/*
 * Holds one table of the office program's own settings and turns a settings file into a
 * FleetSettings from it. The table gives each key its default, kind and number range, and
 * loadFleetSettings reads the file through that same table, so a default is changed there and not
 * in the reading code. The broker's keys are joined in only for fleetSettingKeys, the wider list;
 * loading takes no value from them.
 */
#include "FleetSettings.h"

#include "core/IniFile.h"
#include "core/SettingValues.h"

#include <limits>

namespace kelvarin::fleet {

namespace {
constexpr SettingReader Office = SettingReader::Office;
} // namespace

// In each row the two numbers after the kind are the lowest and highest value; text keys leave
// them 0. The defaults 17080, 10 and 1000 also stand as initialisers in FleetSettings, so change
// both places together.
QList<SettingKey> fleetOwnSettingKeys() {
    return {
        {u"Mqtt",
         u"ClientId",
         u"",
         u"the office program's client id at the broker, under which the broker keeps its "
         u"session and the journal records sent while it is away; empty: "
         u"`kelvarin-fleet-<host name>`; two office programs on one broker need two ids",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::None,
         Office},
        {u"Network",
         u"NetPort",
         u"17080",
         u"the office page's and API's HTTP port",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         1,
         65535,
         SettingSecret::None,
         Office},
        {u"Network",
         u"Bind",
         u"",
         u"the one address the HTTP server listens on (`127.0.0.1`); empty: every address",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::None,
         Office},
        {u"Network",
         u"WriteToken",
         u"",
         u"when set, a light command needs `Authorization: Bearer <token>`, else 401; the "
         u"token stays here (the command to the station is signed with `[Mqtt] CommandKey`); "
         u"never logged",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::Value,
         Office},
        {u"Network",
         u"AllowHost",
         u"",
         u"host names a browser may reach the office program by (`office.example.com`), "
         u"beyond `localhost`, address literals and this machine's own name; a browser's "
         u"request naming another host gets 421",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::None,
         Office},
        {u"Copies",
         u"Dir",
         u"copies",
         u"the journal copies' folder: one folder `<site>/<station>` each; relative: to the "
         u"working directory",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::None,
         Office},
        {u"Alarms",
         u"StaleAfterS",
         u"10",
         u"a station whose weight has not been current for this many seconds is an alarm",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         1,
         std::numeric_limits<int>::max(),
         SettingSecret::None,
         Office},
        {u"Stations",
         u"Allow",
         u"",
         u"the stations the program takes, as `site/station` patterns separated by commas, "
         u"`*` for any run of characters within a part (`north/*, south/scale2`); any other "
         u"is counted and logged once, never listed or sent a command; empty: none",
         {},
         SettingRule::AsRead,
         SettingKind::Text,
         0,
         0,
         SettingSecret::None,
         Office},
        {u"Stations",
         u"Max",
         u"1000",
         u"at most this many stations are taken in; further ones are logged once",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         1,
         std::numeric_limits<int>::max(),
         SettingSecret::None,
         Office},
    };
}

QList<SettingKey> fleetSettingKeys() {
    return brokerSettingKeys(SettingReader::Office) + fleetOwnSettingKeys();
}

FleetSettings loadFleetSettings(const IniFile& file) {
    const SettingValues values(lookupIn(file), fleetOwnSettingKeys());
    // A value that cannot be used gives the default.
    const auto number = [&values](QStringView section, QStringView key) {
        // value_or evaluates its argument each time, so the key's table row is looked up even when
        // the file holds a good number. The default is text, and toInt gives 0 for text that is no
        // number, so a numeric key's default must be plain digits.
        return values.number(section, key).value_or(values.key(section, key).defaultValue.toInt());
    };
    FleetSettings s;
    // The cast loses nothing while the table holds NetPort to 65535; with a wider range 65537
    // would wrap to port 1.
    s.netPort = quint16(number(u"Network", u"NetPort"));
    s.clientId = values.text(u"Mqtt", u"ClientId");
    s.bind = values.text(u"Network", u"Bind");
    s.writeToken = values.written(u"Network", u"WriteToken").value_or(QString());
    s.allowHost = values.written(u"Network", u"AllowHost").value_or(QString());
    s.copiesDir = values.text(u"Copies", u"Dir");
    // An empty ClientId or Bind has a meaning of its own and is passed on, but an empty Dir takes
    // the table's `copies`, so copiesDir is never left empty.
    if (s.copiesDir.isEmpty())
        s.copiesDir = values.key(u"Copies", u"Dir").defaultValue.toString();
    s.staleAfterS = number(u"Alarms", u"StaleAfterS");
    // The patterns are not split or checked here; the text goes on as one string.
    s.allowStations = values.written(u"Stations", u"Allow").value_or(QString());
    s.maxStations = number(u"Stations", u"Max");
    return s;
}

} // namespace kelvarin::fleet
