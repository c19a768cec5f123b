#include "protocol/WeightReply.h"

#include "protocol/Packet.h"

namespace kelvarin {

QByteArray unescapeReply(const QByteArray& block) {
    QByteArray out;
    out.reserve(block.size());
    for (qsizetype i = 0; i < block.size(); ++i) {
        out.append(block[i]);
        if (block[i] == PacketEscapedByte && i + 1 < block.size() &&
            block[i + 1] == PacketEscapeFill)
            ++i;
    }
    return out;
}

std::optional<WeightReply> readWeightReply(const QByteArray& block) {
    const QByteArray bytes = unescapeReply(block);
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
