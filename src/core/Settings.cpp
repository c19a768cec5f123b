#include "core/Settings.h"

#include "core/IniFile.h"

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

void InitConfig(IniFile& file) {
    if (file.exists())
        return;
    file.writeString(Connection, u"Port", QStringLiteral("COM1"));
    file.writeString(Connection, u"AutoOpen", QStringLiteral("0"));
    file.writeString(System, u"PromptClose", QStringLiteral("0"));
    file.writeString(System, u"Tray", QStringLiteral("0"));
    file.writeString(Network, u"NetPort", QString::number(DefaultNetPort));
    file.writeString(Network, u"AutoStart", QStringLiteral("0"));
}

LoadedConfig LoadConfig(const IniFile& file) {
    LoadedConfig c;
    c.port.portName = file.readString(Connection, u"Port", QStringLiteral("COM1"));
    c.port.baudRate =
        baudRateFromName(file.readString(Connection, u"BaudRate", QStringLiteral("br9600")));
    c.settings.AutoOpen = file.readBool(Connection, u"AutoOpen", false);
    c.settings.AutoStart = file.readBool(System, u"AutoStart", false);
    c.settings.DebugMode = file.readBool(System, u"Debug", false);
    c.settings.PromptClose = file.readBool(System, u"PromptClose", false);
    c.settings.Tray = file.readBool(System, u"Tray", false);
    c.settings.NetPort = file.readInteger(Network, u"NetPort", DefaultNetPort);
    c.settings.AutoStartNet = file.readBool(Network, u"AutoStart", false);
    c.settings.WeightNum = file.readInteger(Weight, u"Number", 1);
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
}

} // namespace kelvarin
