#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace kelvarin::linesim {

// One packet as the sender framed it, escapes undone and check byte verified.
struct Frame {
    std::uint8_t address = 0; // line address (address byte - 0x20)
    std::uint8_t command = 0;
    QByteArray data;
};

// Finds packets in the bytes coming off the line. The start byte 0xFF and the end byte
// 0x03 are not escaped, so they can also occur inside a packet: a frame is taken only where
// a start byte and an end byte enclose bytes whose check byte is right. Bytes that belong
// to no frame (noise, a torn packet) are skipped, and the reader picks up the next packet.
class FrameReader {
public:
    QList<Frame> feed(const QByteArray& bytes);
    qint64 skippedBytes() const { return skipped_; }

private:
    QByteArray buffer_;
    qint64 skipped_ = 0;
};

} // namespace kelvarin::linesim
