#include "core/Settings.h"

#include "core/IniFile.h"

#include <QDir>

#include <array>

namespace kelvarin {

namespace {

struct RateEntry {
    BaudRate rate;
    const char* name;
    qint32 value;
};

// The custom rate is not held in the settings file; it stays 9600.
constexpr std::array<RateEntry, 16> rates{{
    {BaudRate::Custom, "Custom", 9600},
    {BaudRate::br110, "110", 110},
    {BaudRate::br300, "300", 300},
    {BaudRate::br600, "600", 600},
    {BaudRate::br1200, "1200", 1200},
    {BaudRate::br2400, "2400", 2400},
    {BaudRate::br4800, "4800", 4800},
    {BaudRate::br9600, "9600", 9600},
    {BaudRate::br14400, "14400", 14400},
    {BaudRate::br19200, "19200", 19200},
    {BaudRate::br38400, "38400", 38400},
    {BaudRate::br56000, "56000", 56000},
    {BaudRate::br57600, "57600", 57600},
    {BaudRate::br115200, "115200", 115200},
    {BaudRate::br128000, "128000", 128000},
    {BaudRate::br256000, "256000", 256000},
}};

const RateEntry& entryOf(BaudRate rate) {
    for (const RateEntry& e : rates) {
        if (e.rate == rate)
            return e;
    }
    return rates[7]; // 9600
}

const QString Connection = QStringLiteral("Connection");
const QString System = QStringLiteral("System");
const QString Network = QStringLiteral("Network");
const QString Weight = QStringLiteral("Weight");
const QString Safety = QStringLiteral("Safety");
const QString Journal = QStringLiteral("Journal");
const QString Mqtt = QStringLiteral("Mqtt"); // read by the broker link (src/broker)

} // namespace

QString baudRateName(BaudRate rate) {
    return QString::fromLatin1(entryOf(rate).name);
}

QStringList baudRateNames() {
    QStringList names;
    for (const RateEntry& e : rates)
        names.append(QString::fromLatin1(e.name));
    return names;
}

BaudRate baudRateFromName(QStringView name) {
    for (const RateEntry& e : rates) {
        if (name.compare(QLatin1StringView(e.name), Qt::CaseInsensitive) == 0)
            return e.rate;
    }
    return BaudRate::br9600;
}

qint32 baudRateValue(BaudRate rate) {
    return entryOf(rate).value;
}

QString settingsFileIn(const QString& folder) {
    return QDir(folder).absoluteFilePath(QStringLiteral("config.ini"));
}

// The keys of a new settings file, in their order there.
void InitConfig(IniFile& file) {
    if (file.exists())
        return;
    const std::pair<const QString&, QStringView> firstKeys[] = {
        {Connection, u"Port"}, {Connection, u"AutoOpen"}, {System, u"PromptClose"},
        {System, u"Tray"},     {Network, u"NetPort"},     {Network, u"AutoStart"},
    };
    for (const auto& [section, key] : firstKeys)
        file.writeString(section, key, settingKey(section, key).defaultValue.toString());
}

QList<SettingKey> settingKeys() {
    return {
        {Connection, u"Port", u"COM1", u"the serial port (`/dev/ttyUSB0`, `COM3`)"},
        {Connection, u"BaudRate", u"9600", u"the line's rate (`110` … `256000`, `Custom`)"},
        {Connection, u"AutoOpen", u"0",
         u"1: open the port at start, and again every 3 s while the line is lost"},
        {System, u"AutoStart", u"0",
         u"1: the program starts at login (\"Загружать при старте системы\"; the box shows "
         u"whether the autostart entry exists)"},
        {System, u"Debug", u"0",
         u"1: debug lines in the operator log, `current.log` of HTTP events"},
        {System, u"PromptClose", u"0", u"1: ask before the program ends"},
        {System, u"Tray", u"0",
         u"1: minimising hides the window to a tray icon, when the desktop has a tray"},
        {Network, u"NetPort", u"17000", u"the HTTP port (its low 16 bits)"},
        {Network, u"AutoStart", u"0", u"1: start the HTTP server at start"},
        {Network, u"Bind", u"",
         u"the one address the HTTP server listens on (`127.0.0.1`); empty: every address"},
        {Network, u"WriteToken", u"",
         u"when set, a change of the lights over HTTP needs `Authorization: Bearer <token>` or "
         u"`token=<token>`, else 401; never logged"},
        {Network, u"AllowWrite", u"",
         u"addresses and prefixes allowed to change the lights over HTTP (`127.0.0.1, "
         u"192.168.5.0/24, ::1`), others get 403; empty: every address"},
        {Weight, u"Number", u"1", u"the weighing indicator's address on the line"},
        {Weight, u"MaxAgeMs", u"2000",
         u"a weight older than this (ms) is not current: GetWeight answers 503, the digits "
         u"turn grey; 0: the last weight forever"},
        {Weight, u"PollAtStart", u"0", u"1: poll the weight from the start (the box ticked)"},
        {Weight, u"StableMs", u"1000",
         u"the weight is stable when every value decoded over this many ms lies within "
         u"StableBand and it is current"},
        {Weight, u"StableBand", u"0",
         u"how far apart (in the weight's unit, `0.05`) the values of a stable weight may lie"},
        {Safety, u"AllRedOnExit", u"1",
         u"1: all lights red before the port closes (exit, disconnect)"},
        {Safety, u"ExclusiveGreen", u"0",
         u"1: at most one light green; a change to two is refused (HTTP 409)"},
        {Journal, u"Enabled", u"1",
         u"1: every light change, line event, start and stop in the journal of record"},
        {Journal, u"Dir", u"journal",
         u"the journal's folder (one file per UTC day); relative: to the working directory"},
        {Journal, u"KeepDays", u"365",
         u"day files older than this many days are removed; 0: every file kept"},
        {Mqtt, u"Enabled", u"0",
         u"1: the station on an MQTT broker (status, journal, online; see \"Many weighbridges\")"},
        {Mqtt, u"Host", u"", u"the broker's host name or address"},
        {Mqtt, u"Port", u"1883", u"the broker's port (8883 is usual with TLS)"},
        {Mqtt, u"Tls", u"0",
         u"1: TLS, the broker's certificate verified against CaFile and its host name; never plain "
         u"text instead"},
        {Mqtt, u"CaFile", u"",
         u"the certificate authority (PEM) the broker's certificate must chain to"},
        {Mqtt, u"User", u"", u"the user name at the broker; empty: none"},
        {Mqtt, u"Password", u"", u"the password at the broker; never logged or shown"},
        {Mqtt, u"Site", u"default",
         u"the site's topic level: topics are `<TopicRoot>/<Site>/<Station>/...`"},
        {Mqtt, u"Station", u"", u"the station's topic level; empty: the host name"},
        {Mqtt, u"TopicRoot", u"kelvarin", u"the first part of every topic"},
        {Mqtt, u"KeepAliveS", u"15",
         u"seconds of silence after which the broker pings (5 … 3600); it announces the station "
         u"gone after 1.5 times this"},
        {Mqtt, u"Commands", u"0",
         u"1: light commands on `cmd/lights` are carried out; 0: each is answered 403 and nothing "
         u"is sent"},
    };
}

const SettingKey& settingKey(QStringView section, QStringView key) {
    static const QList<SettingKey> keys = settingKeys();
    for (const SettingKey& k : keys) {
        if (k.section == section && k.key == key)
            return k;
    }
    Q_UNREACHABLE();
}

LoadedConfig LoadConfig(const IniFile& file) {
    const auto text = [&file](QStringView section, QStringView key) {
        return file.readString(section, key, settingKey(section, key).defaultValue.toString());
    };
    const auto number = [&file](QStringView section, QStringView key) {
        return file.readInteger(section, key, settingKey(section, key).defaultValue.toInt());
    };
    const auto flag = [&file](QStringView section, QStringView key) {
        return file.readBool(section, key, settingKey(section, key).defaultValue == u"1");
    };
    LoadedConfig c;
    c.port.portName = text(Connection, u"Port");
    c.port.baudRate = baudRateFromName(text(Connection, u"BaudRate"));
    c.settings.AutoOpen = flag(Connection, u"AutoOpen");
    c.settings.AutoStart = flag(System, u"AutoStart");
    c.settings.DebugMode = flag(System, u"Debug");
    c.settings.PromptClose = flag(System, u"PromptClose");
    c.settings.Tray = flag(System, u"Tray");
    c.settings.NetPort = number(Network, u"NetPort");
    c.settings.AutoStartNet = flag(Network, u"AutoStart");
    c.settings.WeightNum = number(Weight, u"Number");
    c.settings.MaxAgeMs = std::max(0, number(Weight, u"MaxAgeMs"));
    c.settings.PollAtStart = flag(Weight, u"PollAtStart");
    c.settings.AllRedOnExit = flag(Safety, u"AllRedOnExit");
    c.settings.ExclusiveGreen = flag(Safety, u"ExclusiveGreen");
    c.settings.JournalEnabled = flag(Journal, u"Enabled");
    c.settings.JournalDir = text(Journal, u"Dir");
    if (c.settings.JournalDir.isEmpty())
        c.settings.JournalDir = settingKey(Journal, u"Dir").defaultValue.toString();
    c.settings.JournalKeepDays = std::max(0, number(Journal, u"KeepDays"));
    c.settings.StableMs = std::max(0, number(Weight, u"StableMs"));
    bool bandRead = false;
    const double band =
        text(Weight, u"StableBand").trimmed().replace(u',', u'.').toDouble(&bandRead);
    c.settings.StableBand = bandRead && band > 0 ? band : 0;
    c.settings.WriteToken = text(Network, u"WriteToken");
    c.settings.Bind = text(Network, u"Bind").trimmed();
    c.settings.AllowWrite = text(Network, u"AllowWrite");
    return c;
}

void SaveConfig(IniFile& file, Settings& settings, const SavedValues& values) {
    file.writeString(Connection, u"Port", values.port.portName);
    file.writeString(Connection, u"BaudRate", baudRateName(values.port.baudRate));
    file.writeBool(Connection, u"AutoOpen", values.AutoOpen);
    settings.AutoOpen = values.AutoOpen;
    file.writeInteger(Weight, u"Number", values.WeightNum);
    settings.WeightNum = values.WeightNum;
    file.writeBool(System, u"PromptClose", values.PromptClose);
    settings.PromptClose = values.PromptClose;
    file.writeBool(System, u"Tray", values.Tray);
    settings.Tray = values.Tray;
    file.writeInteger(Network, u"NetPort", values.NetPort);
    settings.NetPort = values.NetPort;
    file.writeBool(Network, u"AutoStart", values.AutoStartNet);
    settings.AutoStartNet = values.AutoStartNet;
    if (values.AutoStart && *values.AutoStart != settings.AutoStart) {
        file.writeBool(System, u"AutoStart", *values.AutoStart);
        settings.AutoStart = *values.AutoStart;
    }
}

} // namespace kelvarin
