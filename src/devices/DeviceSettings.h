#pragma once

#include "core/IniFile.h"
#include "core/Settings.h"
#include "devices/ModbusMapping.h"
#include "io/ComPort.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <variant>

namespace kelvarin {

// A device's own link: a serial port with its line settings, or a TCP address.
struct DeviceLink {
    std::optional<LineSettings> port; // nothing: no port of its own
    QString host;                     // with `tcpPort`, when the device is reached over TCP
    quint16 tcpPort = 0;

    bool isTcp() const { return !host.isEmpty(); }
    bool isOwnPort() const { return port.has_value(); }
};

// [Indicator]: which protocol reads the weight, and how.
struct IndicatorSettings {
    enum class Protocol { Classic, Ascii, Modbus };
    Protocol protocol = Protocol::Classic;
    DeviceLink link; // neither port nor TCP: the lights' line (classic and ascii only)
    // ascii
    QString format;  // a preset name or a regular expression (AsciiFormat::parse)
    QByteArray poll; // sent every pollMs; empty: a continuous stream
    // modbus
    int unit = 1;
    int weightRegister = 0;
    bool inputRegisters = false; // RegisterKind=input; else holding
    ModbusValueType valueType = ModbusValueType::Int16;
    ModbusWordOrder wordOrder = ModbusWordOrder::Big;
    int decimals = 0;
    int statusRegister = -1; // -1: none
    ModbusStatusBits statusBits;
    // both
    int pollMs = 350;
    int timeoutMs = 500; // a Modbus reply later than this is a time-out
};

// [Lights]: which device switches the lights.
struct LightsSettings {
    enum class Driver { Classic, ModbusCoils };
    Driver driver = Driver::Classic;
    DeviceLink link; // modbus-coils: a port of its own or a TCP address
    int unit = 1;
    CoilMap coils;
    int timeoutMs = 500;
};

// [Inputs]: the platform's position sensors, a beam across each end, on a Modbus I/O module.
struct InputsSettings {
    enum class Kind { Discrete, Coils, Holding };
    bool present = false; // Driver=modbus; else no sensors (the station as without them)
    DeviceLink link;
    int unit = 1;
    Kind kind = Kind::Discrete;
    int holdingRegister = 0; // Kind=holding: the register whose bits are the inputs
    int pollMs = 100;
    int timeoutMs = 500;
    int entryBeam = 0; // an input's address (Kind=holding: its bit)
    int exitBeam = 1;
    bool invert = false; // an input reads 0 while its beam is interrupted
};

struct DeviceSettings {
    IndicatorSettings indicator;
    LightsSettings lights;
    InputsSettings inputs;
};

// The devices' keys ([Indicator], [Lights], [Debug]), as the README's table lists them: one
// piece of the station's table.
QList<SettingKey> deviceSettingKeys();

// Reads the devices' keys; absent keys give today's devices (classic indicator on the
// lights' line, classic lights). A value that cannot be used, or settings that contradict
// each other (a Port and an Address, the lights' port given to the indicator too), give
// the error's text: the devices are never guessed.
std::variant<DeviceSettings, QString> loadDeviceSettings(const SettingLookup& lookup);

// "\r\n" and "\x05" style escapes of a poll string, as the settings file writes them.
std::optional<QByteArray> unescapePoll(const QString& text);

} // namespace kelvarin
