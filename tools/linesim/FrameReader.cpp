/*
 * Turns a raw byte stream into checked packets. Bytes collect in buffer_ across calls; feed()
 * looks for a start and an end byte and hands the span between them to decode(), which undoes the
 * escapes and verifies the check byte. A frame that passes is cut from the buffer together with
 * what lay before it, and an unfinished one waits for the next call.
 */
#include "FrameReader.h"

#include "protocol/Packet.h"

#include <optional>

namespace kelvarin::linesim {

namespace {

// 64 bytes of frame, each of which may have gained an escape byte.
constexpr qsizetype MaxPacketBytes = 128;

// Works on a candidate span only, so a failure here is normal: it means that the start or end byte
// was ordinary content.
std::optional<Frame> decode(QByteArrayView raw) {
    QByteArray frame;
    frame.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        frame.append(raw[i]);
        if (raw[i] == PacketEscapedByte) {
            if (i + 1 >= raw.size() || raw[i + 1] != PacketEscapeFill)
                return std::nullopt;
            ++i;
        }
    }
    // The shortest frame has six bytes: start, address, 0x20, command, check byte and end.
    if (frame.size() < 6 || frame.front() != PacketStartByte || frame.back() != PacketEndByte ||
        frame[2] != char(0x20))
        return std::nullopt;
    // Running the check over the check byte as well leaves 0 when it matches; the end byte stays
    // out of it.
    std::uint8_t crc = 0;
    for (qsizetype i = 0; i < frame.size() - 1; ++i)
        crc = GetCRC(crc, std::uint8_t(frame[i]));
    if (crc != 0)
        return std::nullopt;
    Frame f;
    f.address = std::uint8_t(std::uint8_t(frame[1]) - 0x20);
    f.command = std::uint8_t(frame[3]);
    // Six bytes are framing, so an 8-byte frame carries 2 bytes of data.
    f.data = frame.mid(4, frame.size() - 6);
    return f;
}

} // namespace

QList<Frame> FrameReader::feed(const QByteArray& bytes) {
    buffer_.append(bytes);
    QList<Frame> frames;
    for (;;) {
        const qsizetype first = buffer_.indexOf(PacketStartByte);
        if (first < 0) {
            skipped_ += buffer_.size();
            buffer_.clear();
            break;
        }
        skipped_ += first;
        buffer_.remove(0, first);

        // The frame that ends first wins; of the starts before that end, the earliest that
        // gives a right check byte.
        bool found = false;
        for (qsizetype end = 5; end < buffer_.size() && !found; ++end) {
            if (buffer_[end] != PacketEndByte)
                continue;
            // Limits the search to spans of at most 128 bytes: for an end at 200 the first start
            // tried is 73.
            for (qsizetype start = std::max<qsizetype>(0, end + 1 - MaxPacketBytes);
                 start + 5 <= end; ++start) {
                if (buffer_[start] != PacketStartByte)
                    continue;
                if (auto frame = decode(QByteArrayView(buffer_).sliced(start, end + 1 - start))) {
                    skipped_ += start;
                    frames.append(*frame);
                    buffer_.remove(0, end + 1);
                    found = true;
                    break;
                }
            }
        }
        if (found)
            continue;
        if (buffer_.size() > 2 * MaxPacketBytes) {
            // No packet can start this far back any more.
            const qsizetype drop = buffer_.size() - MaxPacketBytes;
            // The last 128 bytes stay, since a packet still arriving may have begun there.
            skipped_ += drop;
            buffer_.remove(0, drop);
            continue;
        }
        break;
    }
    return frames;
}

} // namespace kelvarin::linesim
