/*
 * Translates between Modbus registers or coils and the program's own values. For an indicator,
 * decodeModbusValue() turns register words into a weight and applyModbusStatus() adds the flags of
 * a status word; encodeModbusValue() goes the other way. For traffic lights, parseCoilMap() checks
 * a configured map, and coilWrite() relies on that check when it builds a request. The functions
 * keep no state between calls.
 */
#include "devices/ModbusMapping.h"

#include <QStringList>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvarin {

int registerCount(ModbusValueType type) {
    return type == ModbusValueType::Int16 ? 1 : 2;
}

namespace {

double scaled(double raw, int decimals) {
    return raw / std::pow(10.0, decimals);
}

} // namespace

std::optional<double> decodeModbusValue(const QList<quint16>& words, ModbusValueType type,
                                        ModbusWordOrder order, int decimals) {
    if (words.size() != registerCount(type))
        return std::nullopt;
    // The cast brings the sign back: 0xFFFE is -2, and with one decimal -0.2.
    if (type == ModbusValueType::Int16)
        return scaled(std::int16_t(words[0]), decimals);
    const bool big = order == ModbusWordOrder::Big;
    const std::uint32_t high = big ? words[0] : words[1];
    const std::uint32_t low = big ? words[1] : words[0];
    // In big order the words 0x0001 and 0x86A0 give 0x000186A0, which is 100000; little order gets
    // the same from the words swapped.
    const std::uint32_t bits = (high << 16) | low;
    if (type == ModbusValueType::Int32)
        return scaled(std::int32_t(bits), decimals);
    // The bits are reinterpreted, not converted. NaN and the infinities, which a register pair can
    // hold, are turned down.
    const float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value))
        return std::nullopt;
    return scaled(value, decimals);
}

QList<quint16> encodeModbusValue(double value, ModbusValueType type, ModbusWordOrder order,
                                 int decimals) {
    // The integer types round: 123.45 with two decimals becomes 12345, or 0x3039. The scaled value
    // has to fit the type, as the narrowing casts do not clamp.
    const double raw = value * std::pow(10.0, decimals);
    if (type == ModbusValueType::Int16)
        return {quint16(std::int16_t(std::lround(raw)))};
    const std::uint32_t bits = type == ModbusValueType::Int32
                                   ? std::uint32_t(std::int32_t(std::lround(raw)))
                                   : std::bit_cast<std::uint32_t>(float(raw));
    const auto high = quint16(bits >> 16);
    const auto low = quint16(bits & 0xFFFF);
    return order == ModbusWordOrder::Big ? QList<quint16>{high, low} : QList<quint16>{low, high};
}

// A missing stable bit leaves reading.stable as it was. range is set but never cleared, so the
// caller's starting value stands when neither bit is on. With stable at bit 0 and overload at bit
// 2, status 0x0005 gives a stable reading in overload; overload wins over underload.
void applyModbusStatus(WeightReading& reading, quint16 status, const ModbusStatusBits& bits) {
    const auto set = [status](int bit) { return bit >= 0 && (status >> bit) & 1; };
    if (bits.stable >= 0)
        reading.stable = set(bits.stable);
    if (set(bits.overload))
        reading.range = WeightReading::Range::Overload;
    else if (set(bits.underload))
        reading.range = WeightReading::Range::Underload;
}

std::variant<CoilMap, QString> parseCoilMap(const QString& text) {
    if (text.trimmed().isEmpty())
        return CoilMap{};
    const QString usage =
        QStringLiteral("[Lights] Coils \"%1\": eight coil numbers r1,g1,r2,g2,r3,g3,r4,g4 "
                       "filling one run of eight coils")
            .arg(text);
    const QStringList parts = text.split(',');
    if (parts.size() != 8)
        return usage;
    CoilMap map;
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        map.coils[size_t(i)] = parts[i].trimmed().toInt(&ok);
        if (!ok || map.coils[size_t(i)] < 0 || map.coils[size_t(i)] > 65535 - 7)
            return usage;
    }
    // A copy is sorted, so that map keeps the order of the lamps. Requiring each number to be one
    // above the last also rules out duplicates: 4,4 fails because the second should be 5.
    std::array<int, 8> sorted = map.coils;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] != sorted[0] + int(i))
            return usage;
    }
    return map;
}

// Needs a map whose coils fill one run, as parseCoilMap() ensures; otherwise an index could pass
// the eight values. With coils 17,16,19,18,21,20,23,22 first is 16, and light 1 puts red at value
// 1 and green at value 0.
CoilWrite coilWrite(const CoilMap& map, const TrafficLightState& state) {
    CoilWrite write;
    write.first = *std::min_element(map.coils.begin(), map.coils.end());
    write.values = QList<bool>(8, false);
    for (int light = 1; light <= 4; ++light) {
        const size_t red = size_t(2 * (light - 1));
        write.values[map.coils[red] - write.first] = state.isRed(light);
        write.values[map.coils[red + 1] - write.first] = state.isGreen(light);
    }
    return write;
}

} // namespace kelvarin
