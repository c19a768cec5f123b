#pragma once

#include "core/TrafficLights.h"
#include "devices/Indicator.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <variant>

namespace kelvarin {

// How an indicator keeps its weight in registers.
enum class ModbusValueType { Int16, Int32, Float32 };
// Big: the first register holds the high word; little: the low word (bytes within a
// register are always high first, as Modbus sends them).
enum class ModbusWordOrder { Big, Little };

int registerCount(ModbusValueType type);
// The weight in `words` (exactly registerCount(type) of them), divided by 10^decimals;
// nothing for a wrong count or a float that is no number.
std::optional<double> decodeModbusValue(const QList<quint16>& words, ModbusValueType type,
                                        ModbusWordOrder order, int decimals);
// The registers an indicator holding `value` would show (for simulators and tests).
QList<quint16> encodeModbusValue(double value, ModbusValueType type, ModbusWordOrder order,
                                 int decimals);

// Bits of an optional status register (0 = lowest); -1 when the device has none.
struct ModbusStatusBits {
    int stable = -1;
    int overload = -1;
    int underload = -1;
};
// Marks the reading with what the status register says.
void applyModbusStatus(WeightReading& reading, quint16 status, const ModbusStatusBits& bits);

// The coil of each lamp on a relay board: red of light n at [2(n-1)], green at [2(n-1)+1].
struct CoilMap {
    std::array<int, 8> coils{0, 1, 2, 3, 4, 5, 6, 7};
    bool operator==(const CoilMap&) const = default;
};
// "r1,g1,r2,g2,r3,g3,r4,g4": eight different coil numbers that together fill one run of
// eight coils (so that one request writes them all and touches no other coil); the empty
// text is the default map. Anything else is the error's text.
std::variant<CoilMap, QString> parseCoilMap(const QString& text);

// One "write multiple coils" request: the first coil and the values from it on.
struct CoilWrite {
    int first = 0;
    QList<bool> values;
};
CoilWrite coilWrite(const CoilMap& map, const TrafficLightState& state);

} // namespace kelvarin
