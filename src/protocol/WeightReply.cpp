/*
 * Builds a weight reply for the line and reads one back. The reader first strips the escape fills,
 * since its offsets count from the start byte of the bare packet and a fill would shift what
 * follows it.
 */
#include "protocol/WeightReply.h"

#include "protocol/Packet.h"

namespace kelvarin {

QByteArray buildWeightReply(std::uint8_t address, int hundredths) {
    // For 1234 hundredths the ADC code is 5936 (bytes 17 30 hex), the weight bytes are 04 D2 and
    // the gross is 12.
    const int adc = (hundredths * 4 + 1000) & 0xFFFF;
    const int gross = hundredths / 100;
    const char16_t data[] = {0x00,
                             0x00,
                             0x00,
                             0x02,
                             char16_t((hundredths >> 8) & 0xFF),
                             char16_t(hundredths & 0xFF),
                             char16_t(adc >> 8),
                             char16_t(adc & 0xFF),
                             char16_t(gross >> 8),
                             char16_t(gross & 0xFF)};
    // The explicit length keeps the zero elements, which would otherwise end the text.
    return CreatePacket(address, WeightCommand, QStringView(data, 10));
}

QByteArray unescapeReply(const QByteArray& block) {
    QByteArray out;
    out.reserve(block.size());
    for (qsizetype i = 0; i < block.size(); ++i) {
        out.append(block[i]);
        // 10 EF becomes 10; a 10 at the block's end stays as it is.
        if (block[i] == PacketEscapedByte && i + 1 < block.size() &&
            block[i + 1] == PacketEscapeFill)
            ++i;
    }
    return out;
}

std::optional<WeightReply> readWeightReply(const QByteArray& block) {
    const QByteArray bytes = unescapeReply(block);
    // Offset 13 is the highest one read below.
    if (bytes.size() < 14)
        return std::nullopt;
    const auto at = [&bytes](int i) { return std::uint8_t(bytes[i]); };
    WeightReply reply;
    reply.weightHigh = at(8);
    reply.weightLow = at(9);
    reply.adcCode = quint16(at(10) * 256 + at(11));
    reply.gross = quint16(at(12) * 256 + at(13));
    return reply;
}

} // namespace kelvarin
