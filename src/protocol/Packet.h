#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>

namespace kelvarin {

// Line address of the traffic light controller.
inline constexpr std::uint8_t LightCommandAddress = 31;

inline constexpr char PacketStartByte = char(0xFF);
inline constexpr char PacketEndByte = char(0x03);
inline constexpr char PacketEscapedByte = char(0x10);
inline constexpr char PacketEscapeFill = char(0xEF);

// One step of the check byte: the XOR of the bytes seen so far.
std::uint8_t GetCRC(std::uint8_t CurrentCRC, std::uint8_t Currentbyte);

// Frames a command for the line: FF, address + 0x20, 20, command, data, check byte, 03;
// then every 0x10 is followed by an inserted 0xEF. Each element of Data contributes its
// low 8 bits. Any number of data bytes is framed whole.
QByteArray CreatePacket(std::uint8_t WeightNum, std::uint8_t Command, QStringView Data = {});

// The text form of a packet: one character per byte, code equal to the byte.
QString packetToText(const QByteArray& packet);
// Bytes of a text: the low 8 bits of each character's code, in order.
QByteArray textToPacket(QStringView text);

// Two upper-case hex digits and a blank per byte: "FF 21 20 49 B7 03 ".
QString packetHexLine(const QByteArray& packet);

} // namespace kelvarin
