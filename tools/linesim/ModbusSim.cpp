/*
 * Holds the state of the simulated Modbus device in the server's own data tables. The simulator
 * writes the weight and the beams into them, the client writes the coils, and lamp states are read
 * back from the coils when needed, so no second copy can drift from what the client set.
 */
#include "ModbusSim.h"

#include "LineSimulator.h"
#include "devices/ModbusMapping.h"

#include <QStringList>
#include <QUrl>

namespace kelvarin::linesim {

ModbusSim::ModbusSim(QObject* parent) : QObject(parent) {
    // The map fixes which addresses exist; a request beyond these ranges is refused by the server.
    // Light n, counted from 0, has its red lamp on coil 2n and its green lamp on 2n + 1.
    QModbusDataUnitMap map;
    map.insert(QModbusDataUnit::Coils, {QModbusDataUnit::Coils, 0, 8});
    map.insert(QModbusDataUnit::DiscreteInputs, {QModbusDataUnit::DiscreteInputs, 0, 2});
    map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 5});
    map.insert(QModbusDataUnit::InputRegisters, {QModbusDataUnit::InputRegisters, 0, 5});
    server_.setMap(map);
    server_.setServerAddress(1);
    for (int light = 0; light < 4; ++light)
        server_.setData(QModbusDataUnit::Coils, quint16(2 * light), 1); // all red
    connect(&server_, &QModbusServer::dataWritten, this, &ModbusSim::onWritten);
}

// Keeps the port because setSilent(false) calls this again to listen on the same one.
bool ModbusSim::start(quint16 port) {
    port_ = port;
    server_.setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                   QStringLiteral("127.0.0.1"));
    server_.setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    if (!server_.connectDevice()) {
        say(QStringLiteral("Cannot listen on 127.0.0.1:%1: %2")
                .arg(port)
                .arg(server_.errorString()));
        return false;
    }
    return true;
}

void ModbusSim::setWeight(int hundredths) {
    const auto asInt =
        encodeModbusValue(hundredths, ModbusValueType::Int32, ModbusWordOrder::Big, 0);
    const auto asFloat =
        encodeModbusValue(hundredths / 100.0, ModbusValueType::Float32, ModbusWordOrder::Big, 0);
    // For 1234 the first two registers hold 0 and 1234. The closing 1 is the status word: stable,
    // no overload.
    const QList<quint16> registers{asInt[0], asInt[1], asFloat[0], asFloat[1], 1};
    for (const auto table : {QModbusDataUnit::HoldingRegisters, QModbusDataUnit::InputRegisters}) {
        for (qsizetype i = 0; i < registers.size(); ++i)
            server_.setData(table, quint16(i), registers[i]);
    }
}

void ModbusSim::setSilent(bool silent) {
    if (silent)
        server_.disconnectDevice();
    else if (server_.state() == QModbusDevice::UnconnectedState)
        start(port_);
}

void ModbusSim::setBeam(bool exit, bool interrupted) {
    server_.setData(QModbusDataUnit::DiscreteInputs, exit ? 1 : 0, interrupted ? 1 : 0);
}

bool ModbusSim::anyGreen() const {
    for (int light = 0; light < 4; ++light) {
        quint16 green = 0;
        server_.data(QModbusDataUnit::Coils, quint16(2 * light + 1), &green);
        if (green)
            return true;
    }
    return false;
}

// Prints all four lights on every coil write, so one write of several coils gives one line.
void ModbusSim::onWritten(QModbusDataUnit::RegisterType table, int, int) {
    if (table != QModbusDataUnit::Coils)
        return;
    QStringList lights;
    for (int light = 0; light < 4; ++light) {
        quint16 red = 0;
        quint16 green = 0;
        server_.data(QModbusDataUnit::Coils, quint16(2 * light), &red);
        server_.data(QModbusDataUnit::Coils, quint16(2 * light + 1), &green);
        // The two lamps are separate coils, so a client can also light both or neither; these show
        // as "both" and "dark".
        const char* shown = red && !green ? "red" : green && !red ? "green" : red ? "both" : "dark";
        lights << QStringLiteral("%1 %2").arg(light + 1).arg(QLatin1String(shown));
    }
    say(QStringLiteral("Lights: %1").arg(lights.join(", ")));
}

} // namespace kelvarin::linesim
