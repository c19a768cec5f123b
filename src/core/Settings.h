#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <variant>

namespace kelvarin {

class IniFile;

// The sixteen rates of the line, in the order their names are offered.
enum class BaudRate {
    Custom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};

// "Custom", "110", ..., "256000".
QString baudRateName(BaudRate rate);
QStringList baudRateNames();
// Compared without regard to case; any other text gives br9600.
BaudRate baudRateFromName(QStringView name);
// Bits per second; Custom is the custom rate, which is 9600.
qint32 baudRateValue(BaudRate rate);

// The HTTP server's port until the settings say otherwise: written to a new settings file,
// read when the key is missing, shown in the settings dialog before it is filled.
inline constexpr qint32 DefaultNetPort = 17000;

// The settings as read at start-up and as changed at run time. Before anything is loaded
// the flags are off and the numbers 0.
struct Settings {
    bool AutoOpen = false;
    bool AutoStart = false;
    bool DebugMode = false;
    bool PromptClose = false;
    bool Tray = false;
    qint32 NetPort = 0;
    bool AutoStartNet = false;
    qint32 WeightNum = 0;
    // Beyond the classic keys: read with their defaults when absent, never written.
    qint32 MaxAgeMs = 0;
    bool PollAtStart = false;
    bool AllRedOnExit = false;
    bool ExclusiveGreen = false;
    QString OccupiedAbove;
    QString EntryLights;
    bool JournalEnabled = false;
    QString JournalDir;
    qint32 JournalKeepDays = 0;
    QString JournalKeyFile;
    qint32 StableMs = 0;
    double StableBand = 0;
    QString WriteToken;
    QString Bind;
    QString AllowWrite;
    QString AllowHost;
    double WeighingMinWeight = 0;
    double WeighingZeroBand = 0;
    QString WeighingUnit;
    QString WeighingKeyFile;
};

// The port identity the serial connection holds rather than Settings.
struct PortIdentity {
    QString portName = QStringLiteral("COM1");
    BaudRate baudRate = BaudRate::br9600;
};

// Where a key's value lives once read, and so its type; std::monostate: another part reads
// the key from the file itself.
using SettingField =
    std::variant<std::monostate, bool Settings::*, qint32 Settings::*, double Settings::*,
                 QString Settings::*, QString PortIdentity::*, BaudRate PortIdentity::*>;

// How a value read from the file becomes the field's value, beyond its type.
enum class SettingRule {
    AsRead,
    AtLeastZero, // a negative number counts as 0
    Trimmed,     // blanks around the text are dropped
    NotEmpty,    // an empty text counts as the default
    Band,        // a decimal with "." or ",", above 0; anything else is 0
};

// What of a key's value must never be shown or kept in clear: nothing, the value itself (a
// token, a password), or the contents of the file it names (a key).
enum class SettingSecret { None, Value, FileContents };

// What a key's value is, as the checker and the readers take it.
enum class SettingKind {
    Text,
    Flag,    // 0 or 1
    Number,  // a whole number, within the key's range when it has one
    Decimal, // "." or "," as the decimal mark
    Choice,  // one word of those the meaning names
};

// The programs that read a key from their settings file: the station, the office program.
enum class SettingReader : unsigned { Station = 1, Office = 2, Both = 3 };
constexpr bool readsKey(SettingReader readers, SettingReader program) {
    return (unsigned(readers) & unsigned(program)) != 0;
}

// One key of a settings file: where it lives, the value it has when absent, what it does,
// what its value is, and which program reads it. Creation, loading, saving, the checker of
// unknown keys, the readers and the README's settings tables all work from these. `field`:
// where the station's core keeps the value once read (std::monostate: another part reads
// the key from the file through SettingValues).
struct SettingKey {
    QStringView section;
    QStringView key;
    QStringView defaultValue;
    QStringView meaning;
    SettingField field = std::monostate{};
    SettingRule rule = SettingRule::AsRead;
    SettingKind kind = SettingKind::Text;
    int min = 0; // Number: its range when min < max
    int max = 0;
    SettingSecret secret = SettingSecret::None; // never logged or shown
    SettingReader readers = SettingReader::Station;

    bool hasRange() const { return kind == SettingKind::Number && min < max; }
};
using SettingTable = QList<SettingKey>;

// The keys of the core and the broker link, in the README table's order: the station reads
// all of them; the office program reads those marked for it (brokerSettingKeys()).
QList<SettingKey> settingKeys();
// The [Mqtt] keys `program` reads: one piece of both programs' tables.
QList<SettingKey> brokerSettingKeys(SettingReader program);
// The key's entry; the key must be one of settingKeys().
const SettingKey& settingKey(QStringView section, QStringView key);
// The key's entry in `table`, or nothing (compared as written).
const SettingKey* findSettingKey(const SettingTable& table, QStringView section, QStringView key);

// The settings file in a folder: "config.ini".
QString settingsFileIn(const QString& folder);

// The HTTP server listens on the low 16 bits of NetPort.
inline quint16 httpPortOf(qint32 netPort) {
    return quint16(std::uint32_t(netPort) & 0xFFFF);
}

// Writes the six default keys when no file exists at the path. Throws StationError
// ("Unable to write to <path>") when the file cannot be created.
void InitConfig(IniFile& file);

// Reads every key; never fails.
struct LoadedConfig {
    PortIdentity port;
    Settings settings;
};
LoadedConfig LoadConfig(const IniFile& file);

// What a save writes: the settings dialog's controls, WeightNum and the connection's port.
struct SavedValues {
    PortIdentity port;
    bool AutoOpen = false;
    qint32 WeightNum = 1;
    bool PromptClose = false;
    bool Tray = false;
    qint32 NetPort = DefaultNetPort;
    bool AutoStartNet = false;
    // "Загружать при старте системы": written (last) only when given and changed.
    std::optional<bool> AutoStart;
};

// Writes key by key in a fixed order and updates `settings` after each written key. A
// failed write throws StationError; the keys before it stay written and applied.
void SaveConfig(IniFile& file, Settings& settings, const SavedValues& values);

} // namespace kelvarin
