#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kelvarin {

inline constexpr std::uint8_t WeightCommand = 0x2E;     // weight and point-position query
inline constexpr std::uint8_t DeviceTypeCommand = 0x49; // device-type query
inline constexpr std::uint8_t LightStateCommand = 0x58; // light state command
inline constexpr int CommandOffset = 3;

// The fields of a weight reply, read after the line's escapes are undone.
struct WeightReply {
    std::uint8_t weightHigh = 0; // offset 8
    std::uint8_t weightLow = 0;  // offset 9
    quint16 adcCode = 0;         // offsets 10-11, high byte first
    quint16 gross = 0;           // offsets 12-13, high byte first

    // In the indicator's units: hundredths.
    double weight() const { return (weightHigh * 256 + weightLow) / 100.0; }
};

// The indicator's weight reply, framed and escaped like every packet on the line: four
// status bytes (the last 0x02), the weight in hundredths, an ADC code and the gross weight,
// each 16-bit value high byte first. For the line simulator and the tests. The ADC code
// and the gross weight follow from the weight, as a real indicator's roughly would.
QByteArray buildWeightReply(std::uint8_t address, int hundredths);

// Drops each 0xEF that directly follows a 0x10.
QByteArray unescapeReply(const QByteArray& block);

// The fields of a received block; nothing when the unescaped block is shorter than 14 bytes.
std::optional<WeightReply> readWeightReply(const QByteArray& block);

} // namespace kelvarin
