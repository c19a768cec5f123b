/*
 * Builds Modbus TCP read requests and takes replies apart, without touching a socket. Received
 * bytes collect in an MbapReader, next() yields a frame once it is whole, and readAnswer()
 * compares that frame with the request it should answer. Damage to the framing shows as Broken and
 * lasts until clear(), while a well-formed frame that does not fit the request becomes a
 * WrongReply.
 */
#include "devices/ModbusTcpFrames.h"

namespace kelvarin {

namespace {

constexpr int HeaderSize = 7; // transaction, protocol, length (2 bytes each), unit
// The length counts the unit and the PDU: a function code at least, 253 bytes at most.
constexpr int MinLength = 2;
constexpr int MaxLength = 254;

// The casts to quint8 keep a byte such as 0x80 from being sign-extended where char is signed. Both
// at and at + 1 have to lie within the array.
quint16 word(const QByteArray& bytes, int at) {
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

void appendWord(QByteArray& bytes, quint16 value) {
    bytes += char(value >> 8);
    bytes += char(value & 0xFF);
}

RegisterAnswer wrong(const QString& text) {
    RegisterAnswer answer;
    answer.kind = RegisterAnswer::Kind::WrongReply;
    answer.text = QStringLiteral("wrong reply (%1)").arg(text);
    return answer;
}

} // namespace

QByteArray mbapReadRequest(quint16 transaction, quint8 unit, quint8 function, quint16 address,
                           quint16 count) {
    QByteArray frame;
    appendWord(frame, transaction);
    appendWord(frame, 0);
    // Six bytes follow the length: unit and function with one each, address and count with two
    // each.
    appendWord(frame, 6);
    frame += char(unit);
    frame += char(function);
    appendWord(frame, address);
    appendWord(frame, count);
    return frame;
}

MbapReader::Status MbapReader::next(MbapFrame& frame) {
    // Once the framing is lost there is no telling where the next frame starts, so the error
    // sticks.
    if (!error_.isEmpty())
        return Status::Broken;
    // The protocol id is judged as soon as it is in: garbage is told without waiting.
    if (buffer_.size() >= 4 && word(buffer_, 2) != 0) {
        error_ = QStringLiteral("protocol id %1").arg(word(buffer_, 2));
        return Status::Broken;
    }
    if (buffer_.size() >= 6) {
        const int length = word(buffer_, 4);
        if (length < MinLength || length > MaxLength) {
            error_ = QStringLiteral("length %1").arg(length);
            return Status::Broken;
        }
        // The length leaves out the first six bytes. A reply with two registers has length 7
        // (unit, function, byte count, four bytes of values): 13 bytes in all, of which data gets
        // the last 5. Bytes beyond the frame stay for the next call, and an incomplete frame stays
        // untouched.
        if (buffer_.size() >= 6 + length) {
            frame.transaction = word(buffer_, 0);
            frame.unit = quint8(buffer_[6]);
            frame.function = quint8(buffer_[HeaderSize]);
            frame.data = buffer_.mid(HeaderSize + 1, length - 2);
            buffer_.remove(0, 6 + length);
            return Status::Frame;
        }
    }
    return Status::NeedMore;
}

void MbapReader::clear() {
    buffer_.clear();
    error_.clear();
}

RegisterAnswer readAnswer(const MbapFrame& frame, quint16 transaction, quint8 unit, quint8 function,
                          quint16 count) {
    if (frame.transaction != transaction)
        return wrong(
            QStringLiteral("transaction %1, not %2").arg(frame.transaction).arg(transaction));
    if (frame.unit != unit)
        return wrong(QStringLiteral("unit %1, not %2").arg(frame.unit).arg(unit));
    // Tested before the plain function check, which would turn an exception down as a mismatch: a
    // refused 0x03 comes back as 0x83.
    if (frame.function == (function | 0x80)) {
        if (frame.data.size() != 1)
            return wrong(QStringLiteral("exception of %1 bytes").arg(frame.data.size()));
        RegisterAnswer answer;
        answer.kind = RegisterAnswer::Kind::Exception;
        answer.code = quint8(frame.data[0]);
        answer.text = QStringLiteral("exception %1").arg(answer.code);
        return answer;
    }
    if (frame.function != function)
        return wrong(QStringLiteral("function %1, not %2").arg(frame.function).arg(function));
    // For two registers data is 5 bytes long and its first byte says 4. Both must agree with
    // count, which keeps the loop below within the data.
    if (frame.data.size() != 1 + 2 * count || quint8(frame.data[0]) != 2 * count)
        return wrong(
            QStringLiteral("%1 data bytes for %2 registers").arg(frame.data.size() - 1).arg(count));
    RegisterAnswer answer;
    answer.kind = RegisterAnswer::Kind::Values;
    // Register 0 sits at bytes 1 and 2, behind the byte count, and register 1 at bytes 3 and 4.
    for (int i = 0; i < count; ++i)
        answer.values.append(word(frame.data, 1 + 2 * i));
    return answer;
}

} // namespace kelvarin
