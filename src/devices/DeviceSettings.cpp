/*
 * Reads the settings of the indicator, the lights and the position sensors into one checked
 * DeviceSettings, or gives a text that says why they were refused. loadDeviceSettings() puts a
 * Reader over the lookup and runs one loader per section; the first check that fails throws a
 * Refusal, which is caught there and returned as text, so a caller gets a complete result or a
 * single problem. Checks within the sections come first, then those for a serial port claimed
 * twice. The table from deviceSettingKeys() feeds the Reader and supplies the number limits quoted
 * in refusals.
 */
#include "devices/DeviceSettings.h"

#include "core/SettingValues.h"
#include "devices/AsciiFormat.h"

#include <QStringList>

#include <cstdlib>
#include <utility>

namespace kelvarin {

namespace {

// These must match the section names in deviceSettingKeys(), since the Reader finds a key's row by
// section and key.
constexpr QStringView IndicatorSection = u"Indicator";
constexpr QStringView LightsSection = u"Lights";
constexpr QStringView InputsSection = u"Inputs";
// One read of discrete inputs or coils covers both beams.
constexpr int MaxBitsApart = 1999;

// Thrown inside the loader only, caught at its door.
struct Refusal {
    // A finished message for the operator: loadDeviceSettings() returns it unchanged.
    QString text;
};

// Typed access to the settings for the loaders. Apart from text(), which checks nothing here, a
// method returns a usable value or throws a Refusal that names the section, so the loaders can
// assign results directly without testing them.
class Reader {
public:
    explicit Reader(const SettingLookup& lookup) : values_(lookup, deviceSettingKeys()) {}

    QString text(QStringView section, QStringView key) const { return values_.text(section, key); }

    // Within the key's range.
    int number(QStringView section, QStringView key) const {
        if (const std::optional<int> n = values_.number(section, key))
            return *n;
        // The message quotes the text as it was given and the limits from the key's row, for
        // example 20 to 60000 for PollMs.
        const SettingKey& k = values_.key(section, key);
        throw Refusal{QStringLiteral("[%1] %2 \"%3\": a number from %4 to %5")
                          .arg(section, key, text(section, key))
                          .arg(k.min)
                          .arg(k.max)};
    }

    // An empty value is -1 (none).
    int optionalNumber(QStringView section, QStringView key) const {
        // The optional keys have ranges that start at 0, so -1 cannot be confused with a real
        // register or bit number. Callers test for < 0, because 0 is a valid value.
        return text(section, key).isEmpty() ? -1 : number(section, key);
    }

    // The index of the value among `choices` (compared without regard to case).
    int choice(QStringView section, QStringView key, const QStringList& choices) const {
        const QString value = text(section, key);
        // The position in the list is the result, and callers cast it to an enum or use it as an
        // array index. "ASCII" among classic, ascii, modbus gives 1. Reordering a list at a call
        // therefore changes what the settings mean.
        for (qsizetype i = 0; i < choices.size(); ++i) {
            if (value.compare(choices[i], Qt::CaseInsensitive) == 0)
                return int(i);
        }
        throw Refusal{QStringLiteral("[%1] %2 \"%3\": one of %4")
                          .arg(section, key, value, choices.join(", "))};
    }

    // Reads how a section's device is reached: by serial port, by TCP address, or neither. Neither
    // is no error here, because only the loader knows whether its driver needs a link. The serial
    // parameters are read just when Port is set, so a wrong Parity without a Port goes unnoticed.
    DeviceLink link(QStringView section) const {
        DeviceLink link;
        const QString port = text(section, u"Port");
        const QString address = text(section, u"Address");
        if (!port.isEmpty() && !address.isEmpty())
            throw Refusal{
                QStringLiteral("[%1] Port and Address are both set: give one").arg(section)};
        if (!address.isEmpty()) {
            // The last colon is taken so that the colons of an IPv6 host stay in the host:
            // "[::1]:502" splits into "[::1]" and 502.
            const qsizetype colon = address.lastIndexOf(':');
            bool ok = false;
            // With no colon, or with nothing before it as in ":502", ok stays false and the
            // address is refused below. Text after the colon that is no number ends the same way.
            const int tcpPort = colon > 0 ? address.mid(colon + 1).toInt(&ok) : 0;
            if (!ok || tcpPort < 1 || tcpPort > 65535)
                throw Refusal{
                    QStringLiteral("[%1] Address \"%2\": host:port").arg(section, address)};
            link.host = address.left(colon);
            // The brackets belong to the host:port notation and not to the host, so "[::1]" is
            // stored as "::1".
            if (link.host.startsWith('[') && link.host.endsWith(']'))
                link.host = link.host.mid(1, link.host.size() - 2);
            // The range check above makes this narrowing lossless.
            link.tcpPort = quint16(tcpPort);
        }
        if (!port.isEmpty()) {
            LineSettings line;
            line.portName = port;
            const QString rate = text(section, u"BaudRate");
            // The rate is turned back into its name and compared with the text, so a text that
            // does not survive the round trip is refused and no other rate is used in its place.
            // "Custom" is let through without that comparison.
            line.baudRate = baudRateFromName(rate);
            if (baudRateName(line.baudRate) != rate && rate != u"Custom")
                throw Refusal{QStringLiteral("[%1] BaudRate \"%2\": one of %3")
                                  .arg(section, rate, baudRateNames().join(", "))};
            // Each of these arrays must keep the order of the list passed to choice() next to it:
            // "8" has index 1, which picks DataBits::Eight.
            static const DataBits bits[] = {DataBits::Seven, DataBits::Eight};
            line.dataBits = bits[choice(section, u"DataBits", {"7", "8"})];
            static const Parity parities[] = {Parity::None, Parity::Odd, Parity::Even};
            line.parity = parities[choice(section, u"Parity", {"none", "odd", "even"})];
            static const StopBits stops[] = {StopBits::One, StopBits::Two};
            line.stopBits = stops[choice(section, u"StopBits", {"1", "2"})];
            link.port = line;
        }
        return link;
    }

private:
    SettingValues values_;
};

// Reads [Indicator] and, past the common keys, just those of the chosen protocol: a bad Register
// does not matter while Protocol is ascii. The link, PollMs and TimeoutMs are read before the
// switch, so a value out of range there is refused for every protocol, even one that has no use
// for it.
IndicatorSettings loadIndicator(const Reader& r) {
    constexpr QStringView s = IndicatorSection;
    IndicatorSettings ind;
    // Cast from the index, so the enum's values have to follow the order of this list.
    ind.protocol =
        IndicatorSettings::Protocol(r.choice(s, u"Protocol", {"classic", "ascii", "modbus"}));
    ind.link = r.link(s);
    ind.pollMs = r.number(s, u"PollMs");
    ind.timeoutMs = r.number(s, u"TimeoutMs");
    switch (ind.protocol) {
    case IndicatorSettings::Protocol::Classic:
        if (ind.link.isTcp())
            throw Refusal{QStringLiteral("[Indicator] Address is for Protocol=modbus only")};
        break;
    case IndicatorSettings::Protocol::Ascii: {
        if (ind.link.isTcp())
            throw Refusal{QStringLiteral("[Indicator] Address is for Protocol=modbus only")};
        ind.format = r.text(s, u"Format");
        if (ind.format.isEmpty())
            throw Refusal{QStringLiteral("[Indicator] Protocol=ascii needs a Format")};
        // Parsed here for the check alone. The settings keep the text, and makeIndicator() parses
        // it again to build the driver's format.
        if (const auto parsed = AsciiFormat::parse(ind.format);
            std::holds_alternative<QString>(parsed))
            throw Refusal{std::get<QString>(parsed)};
        // An empty Poll is valid: it unescapes to no bytes, which AsciiIndicator takes as an
        // indicator that streams without being asked.
        const auto poll = unescapePoll(r.text(s, u"Poll"));
        if (!poll)
            throw Refusal{QStringLiteral("[Indicator] Poll \"%1\": text with \\r, \\n, \\\\ or "
                                         "\\xNN escapes")
                              .arg(r.text(s, u"Poll"))};
        ind.poll = *poll;
        break;
    }
    case IndicatorSettings::Protocol::Modbus:
        // Modbus cannot share the station's line here, so having neither kind of link is refused;
        // having both was already refused in link().
        if (!ind.link.isTcp() && !ind.link.isOwnPort())
            throw Refusal{QStringLiteral("[Indicator] Protocol=modbus needs a Port or an Address "
                                         "of its own")};
        ind.unit = r.number(s, u"Unit");
        ind.weightRegister = r.number(s, u"Register");
        // Index 1 is "input"; "holding" gives false.
        ind.inputRegisters = r.choice(s, u"RegisterKind", {"holding", "input"}) == 1;
        ind.valueType = ModbusValueType(r.choice(s, u"ValueType", {"int16", "int32", "float32"}));
        ind.wordOrder = ModbusWordOrder(r.choice(s, u"WordOrder", {"big", "little"}));
        ind.decimals = r.number(s, u"Decimals");
        ind.statusRegister = r.optionalNumber(s, u"StatusRegister");
        ind.statusBits.stable = r.optionalNumber(s, u"StableBit");
        ind.statusBits.overload = r.optionalNumber(s, u"OverloadBit");
        ind.statusBits.underload = r.optionalNumber(s, u"UnderloadBit");
        // A status bit without a register has no word to be read from. StatusRegister 0 with
        // StableBit 0 is a valid pair, which is why the tests compare with 0 and do not ask for
        // nonzero values. A StatusRegister without any bits passes.
        if (ind.statusRegister < 0 && (ind.statusBits.stable >= 0 || ind.statusBits.overload >= 0 ||
                                       ind.statusBits.underload >= 0))
            throw Refusal{QStringLiteral("[Indicator] status bits need a StatusRegister")};
        break;
    }
    return ind;
}

// Reads [Lights]. The classic driver returns early with just its driver, link and timeout filled
// in, so Unit and Coils are looked at for modbus-coils only. TimeoutMs is checked for both
// drivers.
LightsSettings loadLights(const Reader& r) {
    constexpr QStringView s = LightsSection;
    LightsSettings lights;
    lights.driver = LightsSettings::Driver(r.choice(s, u"Driver", {"classic", "modbus-coils"}));
    lights.link = r.link(s);
    lights.timeoutMs = r.number(s, u"TimeoutMs");
    if (lights.driver == LightsSettings::Driver::Classic) {
        // A link given for the classic driver would have no effect, so it is refused and not
        // silently ignored.
        if (lights.link.isTcp() || lights.link.isOwnPort())
            throw Refusal{QStringLiteral("[Lights] Port and Address are for Driver=modbus-coils; "
                                         "the classic controller is on [Connection] Port")};
        return lights;
    }
    if (!lights.link.isTcp() && !lights.link.isOwnPort())
        throw Refusal{QStringLiteral("[Lights] Driver=modbus-coils needs a Port or an Address")};
    lights.unit = r.number(s, u"Unit"); // 0 would be a broadcast: no outcome to hear
    // The parser returns either the map or a message, and the message is passed on as it is.
    const auto coils = parseCoilMap(r.text(s, u"Coils"));
    if (const auto* error = std::get_if<QString>(&coils))
        throw Refusal{*error};
    lights.coils = std::get<CoilMap>(coils);
    return lights;
}

// Reads [Inputs]. An empty Driver means there are no sensors, and the rest of the section is then
// left at its defaults, apart from the link, which must be empty too.
InputsSettings loadInputs(const Reader& r) {
    constexpr QStringView s = InputsSection;
    InputsSettings inputs;
    inputs.present = !r.text(s, u"Driver").isEmpty();
    // The index is dropped: "modbus" is the one driver there is, and the call serves to refuse any
    // other text.
    if (inputs.present)
        r.choice(s, u"Driver", {"modbus"});
    // Read even without a driver, so that a Port or Address left in the section without
    // Driver=modbus is told to the operator.
    inputs.link = r.link(s);
    if (!inputs.present) {
        if (inputs.link.isTcp() || inputs.link.isOwnPort())
            throw Refusal{QStringLiteral("[Inputs] Port and Address need Driver=modbus")};
        return inputs;
    }
    if (!inputs.link.isTcp() && !inputs.link.isOwnPort())
        throw Refusal{QStringLiteral("[Inputs] Driver=modbus needs a Port or an Address")};
    inputs.unit = r.number(s, u"Unit");
    inputs.kind = InputsSettings::Kind(r.choice(s, u"Kind", {"discrete", "coils", "holding"}));
    // Read and range-checked for each kind, though its help text ties it to holding.
    inputs.holdingRegister = r.number(s, u"Register");
    inputs.pollMs = r.number(s, u"PollMs");
    inputs.timeoutMs = r.number(s, u"TimeoutMs");
    inputs.entryBeam = r.number(s, u"EntryBeam");
    inputs.exitBeam = r.number(s, u"ExitBeam");
    // With Kind=holding an input is a bit of the one register.
    if (inputs.kind == InputsSettings::Kind::Holding) {
        // The table lets a beam go up to 65535, which suits numbered inputs and coils, but a
        // holding register has 16 bits, 0 to 15. EntryBeam=16 therefore passes number() and is
        // refused here.
        for (const auto& [key, bit] :
             {std::pair{u"EntryBeam", inputs.entryBeam}, std::pair{u"ExitBeam", inputs.exitBeam}}) {
            if (bit > 15)
                throw Refusal{QStringLiteral("[Inputs] %1 \"%2\": a number from 0 to 15")
                                  .arg(QStringView(key))
                                  .arg(bit)};
        }
    }
    // Two beams on one input would change together, and the entry end could not be told from the
    // exit end.
    if (inputs.entryBeam == inputs.exitBeam)
        throw Refusal{QStringLiteral("[Inputs] EntryBeam and ExitBeam are the same input (%1)")
                          .arg(inputs.entryBeam)};
    // The distance leaves out one end: inputs 0 and 1999 are 1999 apart but take a read of 2000
    // bits, the most that Modbus allows in one read of coils or discrete inputs. Inputs 0 and 2000
    // are refused. The absolute value lets either beam have the lower number.
    if (std::abs(inputs.entryBeam - inputs.exitBeam) > MaxBitsApart)
        throw Refusal{QStringLiteral("[Inputs] EntryBeam and ExitBeam are more than %1 apart: "
                                     "one read must cover both")
                          .arg(MaxBitsApart)};
    // The list is in numeric order, so the index is the flag itself; words such as "true" are
    // refused.
    inputs.invert = r.choice(s, u"Invert", {"0", "1"}) == 1;
    return inputs;
}

} // namespace

// The table of all keys the loaders read, plus the recorder's. A row gives the section, key,
// default and help text and, where needed, the rule, the kind and a number's lowest and highest
// value. A number with an empty default is optional and has to be read with optionalNumber(). The
// words a choice accepts appear here in the help text only; the lists that are enforced stand in
// the loaders, so a new word has to go into both places.
QList<SettingKey> deviceSettingKeys() {
    return {
        {u"Indicator",
         u"Protocol",
         u"classic",
         u"how the weight is read: `classic`, `ascii` (a stream or polled text), `modbus`",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator", u"Port", u"",
         u"the indicator's own serial port; empty: the lights' line (`[Connection] Port`)"},
        {u"Indicator",
         u"BaudRate",
         u"9600",
         u"its own port's rate",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"DataBits",
         u"8",
         u"its own port's data bits (`7`, `8`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"Parity",
         u"none",
         u"its own port's parity (`none`, `odd`, `even`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"StopBits",
         u"1",
         u"its own port's stop bits (`1`, `2`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator", u"Address", u"", u"modbus: `host:port` of a Modbus TCP indicator"},
        {u"Indicator", u"Format", u"",
         u"ascii: `status-comma`, `reversed`, `stx`, `plain`, or a regular expression with "
         u"the named group `value` (and `sign`, `stable`, `unit`)"},
        {u"Indicator", u"Poll", u"",
         u"ascii: sent every PollMs (`W`, `P`, `SI\\r\\n`); empty: a continuous stream"},
        {u"Indicator",
         u"PollMs",
         u"350",
         u"ascii with Poll, modbus: ms between two polls",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         20,
         60000},
        {u"Indicator",
         u"TimeoutMs",
         u"500",
         u"modbus: a reply later than this is a time-out",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         20,
         10000},
        {u"Indicator",
         u"Unit",
         u"1",
         u"modbus: the indicator's server address",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         247},
        {u"Indicator",
         u"Register",
         u"0",
         u"modbus: the first register of the weight",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         65534},
        {u"Indicator",
         u"RegisterKind",
         u"holding",
         u"modbus: `holding` or `input`",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"ValueType",
         u"int16",
         u"modbus: `int16`, `int32`, `float32`",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"WordOrder",
         u"big",
         u"modbus: `big` (high word first) or `little`, for int32 and float32",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Indicator",
         u"Decimals",
         u"0",
         u"modbus: the weight is the value / 10^Decimals",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         6},
        {u"Indicator",
         u"StatusRegister",
         u"",
         u"modbus: a register of status bits (same kind as Register); empty: none",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         65535},
        {u"Indicator",
         u"StableBit",
         u"",
         u"modbus: its bit (0-15) set while the weight is stable",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         15},
        {u"Indicator",
         u"OverloadBit",
         u"",
         u"modbus: its bit set on overload",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         15},
        {u"Indicator",
         u"UnderloadBit",
         u"",
         u"modbus: its bit set on underload",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         15},
        {u"Lights",
         u"Driver",
         u"classic",
         u"what switches the lights: `classic` (on `[Connection] Port`) or `modbus-coils` (a "
         u"Modbus relay board)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Lights", u"Port", u"", u"modbus-coils: the relay board's serial port (Modbus RTU)"},
        {u"Lights",
         u"BaudRate",
         u"9600",
         u"its port's rate",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Lights",
         u"DataBits",
         u"8",
         u"its port's data bits (`7`, `8`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Lights",
         u"Parity",
         u"none",
         u"its port's parity (`none`, `odd`, `even`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Lights",
         u"StopBits",
         u"1",
         u"its port's stop bits (`1`, `2`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Lights", u"Address", u"", u"modbus-coils: `host:port` of a Modbus TCP relay board"},
        {u"Lights",
         u"Unit",
         u"1",
         u"modbus-coils: the board's server address",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         1,
         247},
        {u"Lights", u"Coils", u"",
         u"modbus-coils: the coils `r1,g1,r2,g2,r3,g3,r4,g4` (one run of eight); empty: "
         u"`0,1,2,3,4,5,6,7`"},
        {u"Lights",
         u"TimeoutMs",
         u"500",
         u"modbus-coils: a reply later than this fails the command (503 `Write timed out`)",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         20,
         10000},
        {u"Inputs",
         u"Driver",
         u"",
         u"the platform's position sensors: `modbus` (a Modbus I/O module); empty: none",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs", u"Port", u"", u"modbus: the I/O module's serial port (Modbus RTU)"},
        {u"Inputs",
         u"BaudRate",
         u"9600",
         u"its port's rate",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs",
         u"DataBits",
         u"8",
         u"its port's data bits (`7`, `8`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs",
         u"Parity",
         u"none",
         u"its port's parity (`none`, `odd`, `even`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs",
         u"StopBits",
         u"1",
         u"its port's stop bits (`1`, `2`)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs", u"Address", u"", u"modbus: `host:port` of a Modbus TCP I/O module"},
        {u"Inputs",
         u"Unit",
         u"1",
         u"the module's server address",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         1,
         247},
        {u"Inputs",
         u"Kind",
         u"discrete",
         u"what the inputs are: `discrete` (discrete inputs), `coils`, `holding` (bits of one "
         u"holding register)",
         {},
         SettingRule::AsRead,
         SettingKind::Choice},
        {u"Inputs",
         u"Register",
         u"0",
         u"holding: the register whose bits are the inputs",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         65535},
        {u"Inputs",
         u"PollMs",
         u"100",
         u"ms between two reads of the inputs",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         20,
         60000},
        {u"Inputs",
         u"TimeoutMs",
         u"500",
         u"a reply later than this loses the inputs (`/api/health` 503) until one comes",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         20,
         10000},
        {u"Inputs",
         u"EntryBeam",
         u"0",
         u"the input (holding: the bit) of the beam across the platform's entry end; `1` = "
         u"interrupted",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         65535},
        {u"Inputs",
         u"ExitBeam",
         u"1",
         u"the input (holding: the bit) of the exit end's beam",
         {},
         SettingRule::AsRead,
         SettingKind::Number,
         0,
         65535},
        {u"Inputs",
         u"Invert",
         u"0",
         u"1: an input reads `0` while its beam is interrupted",
         {},
         SettingRule::AsRead,
         SettingKind::Flag},
        {u"Debug", u"RecordLine", u"",
         u"a file that gets every byte in and out of each serial port, time-stamped "
         u"(docs/line-recording.md); empty: none"},
    };
}

// Turns the Poll text into the bytes to send. Printable ASCII, 0x20 to 0x7E, stands for itself,
// and other bytes have to be written as escapes. The six characters SI\r\n become the four bytes
// 53 49 0D 0A in hex. Empty text gives an empty array, which is a success; nullopt means that the
// text was malformed, so callers must tell the two apart.
std::optional<QByteArray> unescapePoll(const QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Refuses a raw tab or a Cyrillic letter, and with it makes sure that the conversion to
        // char below loses nothing.
        if (c.unicode() > 0x7E || c.unicode() < 0x20)
            return std::nullopt;
        if (c != '\\') {
            out.append(char(c.unicode()));
            continue;
        }
        // A backslash that ends the text gets a null character here, which matches none of the
        // escapes and so is refused.
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (next == 'r') {
            out.append('\r');
        } else if (next == 'n') {
            out.append('\n');
        } else if (next == '\\') {
            out.append('\\');
        } else if (next == 'x' && i + 3 < text.size()) {
            // The backslash is at i, so the digits are at i + 2 and i + 3, and the condition above
            // has made sure that both exist. A text that ends in \x0 is one character short and
            // falls through to the refusal.
            bool ok = false;
            // Read as base 16: \x02 gives the value 2, \x0D gives 13.
            const int value = text.mid(i + 2, 2).toInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out.append(char(value));
            // Steps over the two digits. Together with the step after the branches and the loop's
            // own, \x0D moves i on by four characters.
            i += 2;
        } else {
            return std::nullopt;
        }
        // Steps over the character after the backslash. Ordinary characters never get here, since
        // they continue further up.
        ++i;
    }
    return out;
}

namespace {

// The inputs' own serial port is nobody else's: a port is opened by one client.
QString inputsPortProblem(const DeviceSettings& settings, const QString& linePort) {
    // Returns a message for the first clash found and an empty string when there is none. The
    // caller passes linePort already trimmed, as it is compared exactly.
    const auto& port = settings.inputs.link.port;
    // Inputs reached over TCP hold no serial port, so there is nothing to clash with.
    if (!settings.inputs.present || !port)
        return {};
    const auto& ind = settings.indicator.link;
    // The station's line counts as used when the classic lights are on it or when the indicator
    // reads it for want of its own link. With modbus-coils lights and a Modbus indicator neither
    // holds, and the inputs may then take that port.
    const bool lineUsed =
        settings.lights.driver == LightsSettings::Driver::Classic ||
        (settings.indicator.protocol != IndicatorSettings::Protocol::Modbus && !ind.isOwnPort());
    if (lineUsed && port->portName == linePort)
        return QStringLiteral("[Inputs] Port is [Connection] Port (%1): give the inputs a port "
                              "of their own")
            .arg(linePort);
    // The pairs hold pointers into settings, so the links are not copied.
    for (const auto& [other, name] :
         {std::pair{&ind, u"[Indicator]"}, std::pair{&settings.lights.link, u"[Lights]"}}) {
        // A link without a port, such as one over TCP or one left empty, is passed over.
        if (other->port && other->port->portName == port->portName)
            return QStringLiteral("[Inputs] Port and %1 Port are the same port (%2): one module "
                                  "for both is reached over TCP")
                .arg(QStringView(name), port->portName);
    }
    return {};
}

} // namespace

// Loads the three sections and then compares their ports, since a clash shows only once all links
// are known. One problem is reported at a time: the operator sees the next after correcting the
// first. A missing [Connection] Port counts as COM1 in these comparisons.
std::variant<DeviceSettings, QString> loadDeviceSettings(const SettingLookup& lookup) {
    try {
        const Reader reader(lookup);
        DeviceSettings settings;
        settings.indicator = loadIndicator(reader);
        settings.lights = loadLights(reader);
        settings.inputs = loadInputs(reader);
        // One port, one owner.
        const QString linePort = lookup(u"Connection", u"Port").value_or(QStringLiteral("COM1"));
        const auto& ind = settings.indicator.link;
        const auto& lights = settings.lights.link;
        // Matters for classic lights only, because modbus-coils lights do not use that line. The
        // line's name is trimmed as it comes straight from the lookup and not through the Reader.
        if (ind.port && settings.lights.driver == LightsSettings::Driver::Classic &&
            ind.port->portName == linePort.trimmed())
            return QStringLiteral("[Indicator] Port is the lights' line (%1): leave it empty to "
                                  "share that line")
                .arg(linePort);
        // Two serial links on one port are refused even if both devices speak Modbus.
        if (ind.port && lights.port && ind.port->portName == lights.port->portName)
            return QStringLiteral("[Indicator] Port and [Lights] Port are the same port (%1)")
                .arg(ind.port->portName);
        // An indicator without a port of its own reads [Connection] Port.
        if (!ind.port && !ind.isTcp() && lights.port && lights.port->portName == linePort.trimmed())
            return QStringLiteral("[Lights] Port is [Connection] Port (%1), which the indicator "
                                  "reads: give one of them another port")
                .arg(linePort);
        // The inputs are checked against the line, the indicator and the lights in one call; empty
        // text means that no port is claimed twice.
        if (const QString shared = inputsPortProblem(settings, linePort.trimmed());
            !shared.isEmpty())
            return shared;
        return settings;
    } catch (const Refusal& refusal) {
        // Refusals alone are caught; any other exception passes on to the caller.
        return refusal.text;
    }
}

} // namespace kelvarin
