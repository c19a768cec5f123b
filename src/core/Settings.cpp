/*
 * Describes each settings key once and drives loading, saving and listing from those descriptors.
 * On loading, the pointer to member in a descriptor selects both the destination and the
 * conversion, and a descriptor without one is passed over, to be read elsewhere through the listed
 * tables. Saving writes the file first and then updates the matching member of Settings, so memory
 * does not run ahead of the file. The descriptors and the rate table are constant, and the list of
 * pointers to the descriptors sets the order of the tables handed out.
 */
#include "core/Settings.h"

#include "core/IniFile.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <type_traits>

namespace kelvarin {

namespace {

// The name is the text that the settings file and the offered list carry, the value the number
// behind it. They are separate because "Custom" has no number in its name.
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
    // Index 7 counts from Custom at 0. A row added or removed before br9600 must change this index
    // too, or an unlisted rate would fall back to another speed.
    return rates[7]; // 9600
}

// Every key once: its section, name, default, meaning and field. The order is the README
// table's.
const SettingKey Port{u"Connection", u"Port", u"COM1", u"the serial port (`/dev/ttyUSB0`, `COM3`)",
                      &PortIdentity::portName};
// The file holds the rate's name, not its number. The field's type sends the text through
// baudRateFromName(), where unknown text ends at br9600, the same rate as this default.
const SettingKey BaudRateKey{u"Connection", u"BaudRate", u"9600",
                             u"the line's rate (`110` … `256000`, `Custom`)",
                             &PortIdentity::baudRate};
const SettingKey AutoOpen{u"Connection", u"AutoOpen", u"0",
                          u"1: open the port at start, and again every 3 s while the line is lost",
                          &Settings::AutoOpen};
const SettingKey AutoStart{u"System", u"AutoStart", u"0",
                           u"1: the program starts at login (\"Загружать при старте системы\"; "
                           u"the box shows whether the autostart entry exists)",
                           &Settings::AutoStart};
const SettingKey Debug{u"System", u"Debug", u"0",
                       u"1: debug lines in the operator log, `current.log` of HTTP events",
                       &Settings::DebugMode};
const SettingKey PromptClose{u"System", u"PromptClose", u"0", u"1: ask before the program ends",
                             &Settings::PromptClose};
const SettingKey Tray{u"System", u"Tray", u"0",
                      u"1: minimising hides the window to a tray icon, when the desktop has a tray",
                      &Settings::Tray};
// No rule limits the number here, so the field keeps what the file says and httpPortOf() cuts it
// later: 17000 stays 17000, while 70000 becomes 4464 (70000 - 65536).
const SettingKey NetPort{u"Network", u"NetPort", u"17000", u"the HTTP port (its low 16 bits)",
                         &Settings::NetPort};
// The key name is also used in [System], so a lookup must compare the section as well as the name
// to tell the two apart.
const SettingKey AutoStartNet{u"Network", u"AutoStart", u"0", u"1: start the HTTP server at start",
                              &Settings::AutoStartNet};
// Trimming makes a value of blanks alone the same as an empty one, which stands for every address.
const SettingKey Bind{
    u"Network",
    u"Bind",
    u"",
    u"the one address the HTTP server listens on (`127.0.0.1`); empty: every address",
    &Settings::Bind,
    SettingRule::Trimmed};
// The kind and the two zeros are spelled out only to reach the secret member after them; equal
// bounds mean no range. The token is not trimmed by readValue(), since blanks could be part of it.
const SettingKey WriteToken{
    u"Network",
    u"WriteToken",
    u"",
    u"when set, a change of the lights over HTTP needs `Authorization: Bearer <token>` or "
    u"`token=<token>`, else 401; never logged",
    &Settings::WriteToken,
    SettingRule::AsRead,
    SettingKind::Text,
    0,
    0,
    SettingSecret::Value};
const SettingKey AllowWrite{
    u"Network", u"AllowWrite", u"",
    u"addresses and prefixes allowed to change the lights over HTTP (`127.0.0.1, "
    u"192.168.5.0/24, ::1`), others get 403; empty: every address",
    &Settings::AllowWrite};
const SettingKey AllowHost{
    u"Network", u"AllowHost", u"",
    u"host names a browser may reach the station by (`weighbridge.example.com, scale1`), beyond "
    u"`localhost`, address literals and this machine's own name; a browser's request naming "
    u"another host gets 421",
    &Settings::AllowHost};
const SettingKey WeightNum{u"Weight", u"Number", u"1",
                           u"the weighing indicator's address on the line", &Settings::WeightNum};
// A negative number becomes 0 and so counts as "the last weight forever", not as a limit that
// every weight exceeds.
const SettingKey MaxAgeMs{
    u"Weight",
    u"MaxAgeMs",
    u"2000",
    u"a weight older than this (ms) is not current: GetWeight answers 503, the digits "
    u"turn grey; 0: the last weight forever",
    &Settings::MaxAgeMs,
    SettingRule::AtLeastZero};
const SettingKey PollAtStart{u"Weight", u"PollAtStart", u"0",
                             u"1: poll the weight from the start (the box ticked)",
                             &Settings::PollAtStart};
const SettingKey StableMs{u"Weight",
                          u"StableMs",
                          u"1000",
                          u"the weight is stable when every value decoded over this many ms lies "
                          u"within StableBand and it is current",
                          &Settings::StableMs,
                          SettingRule::AtLeastZero};
// Either decimal mark works: `0,05` and `0.05` both load as 0.05. A negative or unreadable band
// loads as 0, so the values must then be equal.
const SettingKey StableBand{
    u"Weight",
    u"StableBand",
    u"0",
    u"how far apart (in the weight's unit, `0.05`) the values of a stable weight may lie",
    &Settings::StableBand,
    SettingRule::Band};
// On when the key is absent, although the field of a Settings that was not loaded is false. The
// load is what turns it on.
const SettingKey AllRedOnExit{u"Safety", u"AllRedOnExit", u"1",
                              u"1: all lights red before the port closes (exit, disconnect)",
                              &Settings::AllRedOnExit};
const SettingKey ExclusiveGreen{
    u"Safety", u"ExclusiveGreen", u"0",
    u"1: at most one light green; a change to two is refused (HTTP 409)",
    &Settings::ExclusiveGreen};
// Held as text rather than as a double so that empty (off) stays distinct from `0`; a double field
// would load both as 0.
const SettingKey OccupiedAbove{
    u"Safety",
    u"OccupiedAbove",
    u"",
    u"a weight (`0.5`): at or above it, or with no current weight, a change that turns an entry "
    u"light green is refused (HTTP 409 `Platform occupied`); empty: off",
    &Settings::OccupiedAbove,
    SettingRule::Trimmed};
// Only blanks are dropped. An empty value stays empty and does not become `1111`, because this
// rule, unlike NotEmpty, has no fallback to the default.
const SettingKey EntryLights{u"Safety",
                             u"EntryLights",
                             u"1111",
                             u"the lights that let a truck onto the platform, as a state "
                             u"(`1000`: light 1)",
                             &Settings::EntryLights,
                             SettingRule::Trimmed};
const SettingKey JournalEnabled{
    u"Journal", u"Enabled", u"1",
    u"1: every light change, line event, start and stop in the journal of record",
    &Settings::JournalEnabled};
// With NotEmpty, a line `Dir=` counts as `journal`, so an emptied value does not leave the journal
// without a folder name.
const SettingKey JournalDir{
    u"Journal",
    u"Dir",
    u"journal",
    u"the journal's folder (one file per UTC day); relative: to the working directory",
    &Settings::JournalDir,
    SettingRule::NotEmpty};
// `-1` loads as 0, which keeps every file, so a negative number cannot shorten the time files are
// kept.
const SettingKey JournalKeepDays{
    u"Journal",
    u"KeepDays",
    u"365",
    u"day files older than this many days are removed; 0: every file kept",
    &Settings::JournalKeepDays,
    SettingRule::AtLeastZero};
// FileContents marks what the named file holds as secret, not the path itself; a token, whose
// value is the secret, is marked Value instead.
const SettingKey JournalKeyFile{
    u"Journal",
    u"KeyFile",
    u"",
    u"a file of 16 to 4096 bytes only its owner may read: every record's hash is then an "
    u"HMAC-SHA-256 with it; a file that cannot be used stops the start; empty: plain SHA-256; "
    u"relative: to the working directory",
    &Settings::JournalKeyFile,
    SettingRule::Trimmed,
    SettingKind::Text,
    0,
    0,
    SettingSecret::FileContents};

// [Mqtt]: read by the broker link (src/broker) through SettingValues, held in no field here;
// the office program reads those marked Both.
constexpr SettingReader Both = SettingReader::Both;
// The empty braces are std::monostate, so LoadConfig() skips the key. With no field to derive it
// from, the kind must be stated here, and the members between it and the readers must be written
// out because the initializer is positional.
const SettingKey MqttEnabled{
    u"Mqtt",
    u"Enabled",
    u"0",
    u"1: the station on an MQTT broker (status, journal, online; see \"Many weighbridges\")",
    {},
    SettingRule::AsRead,
    SettingKind::Flag,
    0,
    0,
    SettingSecret::None,
    Both};
const SettingKey MqttHost{u"Mqtt",
                          u"Host",
                          u"",
                          u"the broker's host name or address",
                          {},
                          SettingRule::AsRead,
                          SettingKind::Text,
                          0,
                          0,
                          SettingSecret::None,
                          Both};
// The bounds are inclusive and are applied by SettingValues::number(), which gives nothing for 0
// or 65536 instead of moving them to the nearest bound.
const SettingKey MqttPort{u"Mqtt",
                          u"Port",
                          u"1883",
                          u"the broker's port (8883 is usual with TLS)",
                          {},
                          SettingRule::AsRead,
                          SettingKind::Number,
                          1,
                          65535,
                          SettingSecret::None,
                          Both};
const SettingKey MqttTls{u"Mqtt",
                         u"Tls",
                         u"0",
                         u"1: TLS, the broker's certificate verified against CaFile and its host "
                         u"name; never plain text instead",
                         {},
                         SettingRule::AsRead,
                         SettingKind::Flag,
                         0,
                         0,
                         SettingSecret::None,
                         Both};
const SettingKey MqttCaFile{
    u"Mqtt",
    u"CaFile",
    u"",
    u"the certificate authority (PEM) the broker's certificate must chain to",
    {},
    SettingRule::AsRead,
    SettingKind::Text,
    0,
    0,
    SettingSecret::None,
    Both};
const SettingKey MqttUser{u"Mqtt",
                          u"User",
                          u"",
                          u"the user name at the broker; empty: none",
                          {},
                          SettingRule::AsRead,
                          SettingKind::Text,
                          0,
                          0,
                          SettingSecret::None,
                          Both};
const SettingKey MqttPassword{u"Mqtt",
                              u"Password",
                              u"",
                              u"the password at the broker; never logged or shown",
                              {},
                              SettingRule::AsRead,
                              SettingKind::Text,
                              0,
                              0,
                              SettingSecret::Value,
                              Both};
// The readers member is left at Station, so brokerSettingKeys() leaves this key out of the office
// program's table.
const SettingKey MqttSite{u"Mqtt",
                          u"Site",
                          u"default",
                          u"the site's topic level: topics are `<TopicRoot>/<Site>/<Station>/...`",
                          {}};
const SettingKey MqttStation{
    u"Mqtt", u"Station", u"", u"the station's topic level; empty: the host name", {}};
const SettingKey MqttTopicRoot{u"Mqtt",
                               u"TopicRoot",
                               u"kelvarin",
                               u"the first part of every topic",
                               {},
                               SettingRule::AsRead,
                               SettingKind::Text,
                               0,
                               0,
                               SettingSecret::None,
                               Both};
// libmosquitto takes no keep-alive under 5 s.
const SettingKey MqttKeepAliveS{u"Mqtt",
                                u"KeepAliveS",
                                u"15",
                                u"seconds of silence after which the broker pings (5 … 3600); it "
                                u"announces the station gone after 1.5 times this",
                                {},
                                SettingRule::AsRead,
                                SettingKind::Number,
                                5,
                                3600,
                                SettingSecret::None,
                                Both};
// Read by the station alone, unlike the key file below, which both programs need because one signs
// what the other checks.
const SettingKey MqttCommands{u"Mqtt",
                              u"Commands",
                              u"0",
                              u"1: light commands on `cmd/lights` are carried out; 0: each is "
                              u"answered 403 and nothing is sent",
                              {},
                              SettingRule::AsRead,
                              SettingKind::Flag};
const SettingKey MqttCommandKey{
    u"Mqtt",
    u"CommandKey",
    u"",
    u"a file of 16 to 4096 bytes only its owner may read, the same at the office program: "
    u"commands and their results are signed with it (HMAC-SHA-256); with `Commands=1` and no "
    u"usable file the station takes no commands (a warning and a health reason)",
    {},
    SettingRule::AsRead,
    SettingKind::Text,
    0,
    0,
    SettingSecret::FileContents,
    Both};
const SettingKey MqttCommandMaxAgeS{
    u"Mqtt",
    u"CommandMaxAgeS",
    u"10",
    u"a command signed more than this many seconds before (or after) the station's clock is "
    u"refused 408, and an id seen within it 409 (1 … 3600)",
    {},
    SettingRule::AsRead,
    SettingKind::Number,
    1,
    3600};

// Band gives 200 for `200`, and 0 for `-5` or for text that is no number. As the least weight, 0
// turns away no positive weight.
const SettingKey WeighingMinWeight{
    u"Weighing",
    u"MinWeight",
    u"0",
    u"the least weight (`200`) `POST /api/weighings` registers; below it 409 `Below minimum`",
    &Settings::WeighingMinWeight,
    SettingRule::Band};
const SettingKey WeighingZeroBand{u"Weighing",
                                  u"ZeroBand",
                                  u"0",
                                  u"how near zero (`20`) the platform must come between two "
                                  u"registered weighings; else 409 `No return to zero`",
                                  &Settings::WeighingZeroBand,
                                  SettingRule::Band};
// An empty `Unit=` loads as `kg`, so the loaded field does not end up without a unit.
const SettingKey WeighingUnit{u"Weighing",
                              u"Unit",
                              u"kg",
                              u"the unit a registered weighing names",
                              &Settings::WeighingUnit,
                              SettingRule::NotEmpty};
const SettingKey WeighingKeyFile{
    u"Weighing",
    u"KeyFile",
    u"weighing-key.pem",
    u"the Ed25519 private key (PEM) weighings are signed with, made (mode 0600) when absent; "
    u"relative: to the working directory",
    &Settings::WeighingKeyFile,
    SettingRule::NotEmpty,
    SettingKind::Text,
    0,
    0,
    SettingSecret::FileContents};

// [Sequence]: read by the automatic light sequence (src/station) from the file.
const SettingKey SequenceMode{
    u"Sequence",
    u"Mode",
    u"off",
    u"`auto`: the station drives the lights through each vehicle's cycle (idle, occupied, "
    u"done; fault: all red) and refuses every other light change (409 `Automatic sequence`); "
    u"`off`: the lights do what they are told",
    {},
    SettingRule::AsRead,
    SettingKind::Choice};
// The empty default lets a reader tell "use the other weight" from a written `0`. The Decimal kind
// is stated by hand because no field supplies it.
const SettingKey SequenceEmptyBelow{
    u"Sequence",
    u"EmptyBelow",
    u"",
    u"below this weight, with both beams clear, the platform is empty (back to idle); at most "
    u"`[Safety] OccupiedAbove`, which the sequence needs; empty: that weight",
    {},
    SettingRule::AsRead,
    SettingKind::Decimal};
// The members left out take their defaults: no field, plain text, not secret, read by the station.
// The state is therefore not parsed or checked while loading.
const SettingKey SequenceIdleLights{u"Sequence", u"IdleLights", u"1000",
                                    u"the lights while the platform is empty (a state)"};
const SettingKey SequenceOccupiedLights{
    u"Sequence", u"OccupiedLights", u"0000",
    u"the lights while a vehicle is on the platform; no entry light green"};
const SettingKey SequenceDoneLights{
    u"Sequence", u"DoneLights", u"0010",
    u"the lights once the vehicle's weighing is registered; no entry light green"};
const SettingKey SequenceAutoRegister{
    u"Sequence",
    u"AutoRegister",
    u"0",
    u"1: the station registers the weighing itself once the weight is stable and positioned",
    {},
    SettingRule::AsRead,
    SettingKind::Flag};

// A descriptor takes part only once it is listed here. Left out, it is not loaded, does not appear
// in settingKeys(), and must not be asked for through settingKey(). The order matters for the
// tables handed out, not for loading, where each key fills its own field.
const SettingKey* const allKeys[] = {
    &Port,
    &BaudRateKey,
    &AutoOpen,
    &AutoStart,
    &Debug,
    &PromptClose,
    &Tray,
    &NetPort,
    &AutoStartNet,
    &Bind,
    &WriteToken,
    &AllowWrite,
    &AllowHost,
    &WeightNum,
    &MaxAgeMs,
    &PollAtStart,
    &StableMs,
    &StableBand,
    &AllRedOnExit,
    &ExclusiveGreen,
    &OccupiedAbove,
    &EntryLights,
    &JournalEnabled,
    &JournalDir,
    &JournalKeepDays,
    &JournalKeyFile,
    &MqttEnabled,
    &MqttHost,
    &MqttPort,
    &MqttTls,
    &MqttCaFile,
    &MqttUser,
    &MqttPassword,
    &MqttSite,
    &MqttStation,
    &MqttTopicRoot,
    &MqttKeepAliveS,
    &MqttCommands,
    &MqttCommandKey,
    &MqttCommandMaxAgeS,
    &WeighingMinWeight,
    &WeighingZeroBand,
    &WeighingUnit,
    &WeighingKeyFile,
    &SequenceMode,
    &SequenceEmptyBelow,
    &SequenceIdleLights,
    &SequenceOccupiedLights,
    &SequenceDoneLights,
    &SequenceAutoRegister,
};

// A key the core keeps in a field is of its field's kind.
SettingKey withKindOfField(SettingKey key) {
    std::visit(
        [&key](auto field) {
            using Field = decltype(field);
            // Text fields and std::monostate match no branch and keep the declared kind:
            // `[Network] NetPort` becomes Number through its qint32 field, while `[Mqtt] Port` is
            // Number because its descriptor says so.
            if constexpr (std::is_same_v<Field, bool Settings::*>)
                key.kind = SettingKind::Flag;
            else if constexpr (std::is_same_v<Field, qint32 Settings::*>)
                key.kind = SettingKind::Number;
            else if constexpr (std::is_same_v<Field, double Settings::*>)
                key.kind = SettingKind::Decimal;
            else if constexpr (std::is_same_v<Field, BaudRate PortIdentity::*>)
                key.kind = SettingKind::Choice;
        },
        key.field);
    return key;
}

// Makes an owning string from the descriptor's view, as the string reads and writes below are
// handed a QString.
QString defaultOf(const SettingKey& key) {
    return key.defaultValue.toString();
}

// The key's value as the file has it, or its default, made what the rule says.
template <class T> T readValue(const IniFile& file, const SettingKey& key) {
    // The field's type picks the branch at compile time. A plain `if` would not do, because the
    // branches return different types and each must compile only for its own.
    if constexpr (std::is_same_v<T, bool>) {
        // A flag's default is on only when the descriptor says exactly `1`; any other default text
        // counts as off.
        return file.readBool(key.section, key.key, key.defaultValue == u"1");
    } else if constexpr (std::is_same_v<T, qint32>) {
        // The default is parsed from its text, `2000` to 2000. A default that is no whole number
        // would give 0 without a warning, so a new descriptor needs a numeric one.
        const qint32 value = file.readInteger(key.section, key.key, key.defaultValue.toInt());
        return key.rule == SettingRule::AtLeastZero ? std::max(0, value) : value;
    } else if constexpr (std::is_same_v<T, double>) {
        bool read = false;
        const double value = file.readString(key.section, key.key, defaultOf(key))
                                 .trimmed()
                                 .replace(u',', u'.')
                                 .toDouble(&read);
        // Empty text and `abc` fail to parse, and `-3` fails the comparison; all three give 0. A
        // NaN does too, because it compares false with everything.
        return read && value > 0 ? value : 0;
    } else if constexpr (std::is_same_v<T, BaudRate>) {
        return baudRateFromName(file.readString(key.section, key.key, defaultOf(key)));
    } else {
        QString text = file.readString(key.section, key.key, defaultOf(key));
        // Trimmed and NotEmpty are separate rules, and a key has one of them. With AsRead neither
        // step applies, and an empty value in the file stays empty.
        if (key.rule == SettingRule::Trimmed)
            text = text.trimmed();
        if (key.rule == SettingRule::NotEmpty && text.isEmpty())
            text = defaultOf(key);
        return text;
    }
}

// A key another part reads from the file itself.
void load(const IniFile&, const SettingKey&, std::monostate, LoadedConfig&) {}

// Owner and T are deduced from the pointer to member, so a new field of a type already in
// SettingField needs no code here. The overload above takes std::monostate and leaves the
// configuration alone.
template <class Owner, class T>
void load(const IniFile& file, const SettingKey& key, T Owner::*field, LoadedConfig& config) {
    // Must be decided at compile time: a pointer to a member of PortIdentity cannot be applied to
    // a Settings object, so only the fitting assignment may be compiled.
    if constexpr (std::is_same_v<Owner, Settings>)
        config.settings.*field = readValue<T>(file, key);
    else
        config.port.*field = readValue<T>(file, key);
}

// Writes one key and, where the key lives in Settings, applies the value there.
template <class T>
void save(IniFile& file, Settings& settings, const SettingKey& key, const T& value) {
    // T is deduced from the value passed and chooses how it is written. It must be exactly the
    // field's type: with an int for a double field, the file would be written but the field below
    // left as it was.
    if constexpr (std::is_same_v<T, bool>)
        file.writeBool(key.section, key.key, value);
    else if constexpr (std::is_same_v<T, qint32>)
        file.writeInteger(key.section, key.key, value);
    else if constexpr (std::is_same_v<T, BaudRate>)
        file.writeString(key.section, key.key, baudRateName(value));
    else
        file.writeString(key.section, key.key, value);
    // Runs after the write, so a write that throws leaves the old value in `settings`, in step
    // with the file.
    std::visit(
        [&](auto field) {
            // Port and BaudRate point into PortIdentity and match nothing here. For them only the
            // file changes, and the caller keeps the connection's own values up to date.
            if constexpr (std::is_same_v<decltype(field), T Settings::*>)
                settings.*field = value;
        },
        key.field);
}

} // namespace

QString baudRateName(BaudRate rate) {
    return QString::fromLatin1(entryOf(rate).name);
}

// The rows follow the enum's order, so a name's place in the list equals the enum's number, with
// "Custom" at 0. Reordering the rows alone would break that match.
QStringList baudRateNames() {
    QStringList names;
    for (const RateEntry& e : rates)
        names.append(QString::fromLatin1(e.name));
    return names;
}

BaudRate baudRateFromName(QStringView name) {
    for (const RateEntry& e : rates) {
        // The whole text must match: `CUSTOM` finds Custom, but `115200` with a blank around it
        // matches no row and gives br9600, since nothing is trimmed here.
        if (name.compare(QLatin1StringView(e.name), Qt::CaseInsensitive) == 0)
            return e.rate;
    }
    return BaudRate::br9600;
}

qint32 baudRateValue(BaudRate rate) {
    return entryOf(rate).value;
}

QString settingsFileIn(const QString& folder) {
    // A relative folder is resolved against the working directory at the time of the call, so a
    // later change of that directory does not move the returned path.
    return QDir(folder).absoluteFilePath(QStringLiteral("config.ini"));
}

// The keys of a new settings file, in their order there.
void InitConfig(IniFile& file) {
    // An existing file is left alone even when keys are missing from it; LoadConfig() supplies
    // their defaults without writing them.
    if (file.exists())
        return;
    // The order of this list is the order of the writes. The remaining keys are not written, so
    // their defaults come from the descriptors at each load and follow a change made there.
    for (const SettingKey* key : {&Port, &AutoOpen, &PromptClose, &Tray, &NetPort, &AutoStartNet})
        file.writeString(key->section, key->key, defaultOf(*key));
}

// Returns copies with the kind corrected from the field, while the descriptors themselves stay as
// declared. AutoOpen is therefore a Flag in this table but still Text when fetched through
// settingKey().
QList<SettingKey> settingKeys() {
    QList<SettingKey> keys;
    for (const SettingKey* key : allKeys)
        keys.append(withKindOfField(*key));
    return keys;
}

QList<SettingKey> brokerSettingKeys(SettingReader program) {
    QList<SettingKey> keys;
    for (const SettingKey* key : allKeys) {
        // The readers are bits: Both (3) shares a bit with Station (1) and with Office (2),
        // whereas Station and Office share none. The keys are copied without withKindOfField()
        // because the [Mqtt] descriptors have no field and state their kind themselves.
        if (key->section == u"Mqtt" && readsKey(key->readers, program))
            keys.append(*key);
    }
    return keys;
}

// The pointer leads into the caller's table and is valid only while that table lives unchanged, so
// a temporary table must not be passed if the result is kept. Case counts: `port` does not find
// `Port`.
const SettingKey* findSettingKey(const SettingTable& table, QStringView section, QStringView key) {
    for (const SettingKey& k : table) {
        if (k.section == section && k.key == key)
            return &k;
    }
    return nullptr;
}

// The reference is to a constant of this program, not to a copy, so it may be kept for as long as
// the program runs.
const SettingKey& settingKey(QStringView section, QStringView key) {
    for (const SettingKey* k : allKeys) {
        if (k->section == section && k->key == key)
            return *k;
    }
    // Asking for a key that is not listed is undefined behaviour, not an error that can be caught.
    // Names that come from a file belong in findSettingKey(), which returns a null pointer
    // instead.
    Q_UNREACHABLE();
}

LoadedConfig LoadConfig(const IniFile& file) {
    LoadedConfig config;
    // The visit hands over the pointer to member with its real type, which selects the load()
    // overload. Absent keys are assigned as well: with an empty file MaxAgeMs becomes 2000, not
    // the 0 that Settings starts with.
    for (const SettingKey* key : allKeys)
        std::visit([&](auto field) { load(file, *key, field, config); }, key->field);
    return config;
}

// Nothing is rolled back. If writing NetPort throws, the six keys before it are already in the
// file, and AutoStartNet and AutoStart are not reached.
void SaveConfig(IniFile& file, Settings& settings, const SavedValues& values) {
    save(file, settings, Port, values.port.portName);
    save(file, settings, BaudRateKey, values.port.baudRate);
    save(file, settings, AutoOpen, values.AutoOpen);
    save(file, settings, WeightNum, values.WeightNum);
    save(file, settings, PromptClose, values.PromptClose);
    save(file, settings, Tray, values.Tray);
    save(file, settings, NetPort, values.NetPort);
    save(file, settings, AutoStartNet, values.AutoStartNet);
    // No value means "leave it alone" and differs from a given false, hence the two tests. With
    // false given and false already in `settings`, nothing is written; with true in `settings`,
    // the file gets 0.
    if (values.AutoStart && *values.AutoStart != settings.AutoStart)
        save(file, settings, AutoStart, *values.AutoStart);
}

} // namespace kelvarin
