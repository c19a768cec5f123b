/*
 * Builds a packet as a plain frame first and escapes it afterwards, and turns packets into text
 * and back. packetToText() and textToPacket() map each byte to one character of the same code.
 */
#include "protocol/Packet.h"

namespace kelvarin {

std::uint8_t GetCRC(std::uint8_t CurrentCRC, std::uint8_t Currentbyte) {
    return CurrentCRC ^ Currentbyte;
}

QByteArray CreatePacket(std::uint8_t WeightNum, std::uint8_t Command, QStringView Data) {
    QByteArray frame;
    frame.reserve(Data.size() + 6);
    frame.append(PacketStartByte);
    frame.append(char(std::uint8_t(WeightNum + 0x20)));
    frame.append(char(0x20));
    frame.append(char(Command));
    for (QChar c : Data)
        frame.append(char(c.unicode() & 0xFF));

    // The check byte is the XOR of everything from the start byte to the last data byte, taken
    // before escaping; the end byte is not in it.
    std::uint8_t crc = 0;
    for (char b : frame)
        crc = GetCRC(crc, std::uint8_t(b));
    frame.append(char(crc));
    frame.append(PacketEndByte);

    QByteArray packet;
    packet.reserve(frame.size() + frame.count(PacketEscapedByte));
    // Runs over the finished frame, so a check byte that happens to equal PacketEscapedByte gets
    // its fill byte too.
    for (char b : frame) {
        packet.append(b);
        if (b == PacketEscapedByte)
            packet.append(PacketEscapeFill);
    }
    return packet;
}

QString packetToText(const QByteArray& packet) {
    return QString::fromLatin1(packet);
}

QByteArray textToPacket(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text)
        bytes.append(char(c.unicode() & 0xFF));
    return bytes;
}

QString packetHexLine(const QByteArray& packet) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString line;
    line.reserve(packet.size() * 3);
    for (char b : packet) {
        const auto v = std::uint8_t(b);
        line.append(QLatin1Char(digits[v >> 4]));
        line.append(QLatin1Char(digits[v & 0x0F]));
        line.append(QLatin1Char(' '));
    }
    return line;
}

} // namespace kelvarin
