#pragma once

#include "core/Settings.h"

#include <QString>

namespace kelvarin {

enum class DataBits { Five, Six, Seven, Eight };
enum class StopBits { One, OneAndHalf, Two };
enum class Parity { None, Odd, Even, Mark, Space };
enum class FlowControl { Hardware, Software, None, Custom };

// The six settings of the port setup dialog. Defaults: COM1, 9600 8N1, no flow control.
struct LineSettings {
    QString portName = QStringLiteral("COM1");
    BaudRate baudRate = BaudRate::br9600;
    DataBits dataBits = DataBits::Eight;
    StopBits stopBits = StopBits::One;
    Parity parity = Parity::None;
    FlowControl flowControl = FlowControl::None;

    bool operator==(const LineSettings&) const = default;
};

} // namespace kelvarin
