#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kelvarin {

// One Modbus TCP frame: the MBAP header's transaction and unit, then the PDU.
struct MbapFrame {
    quint16 transaction = 0;
    quint8 unit = 0;
    quint8 function = 0;
    QByteArray data; // the PDU after its function code
};

// A read of registers (function 3 or 4) as a whole frame.
QByteArray mbapReadRequest(quint16 transaction, quint8 unit, quint8 function, quint16 address,
                           quint16 count);

// Cuts a TCP stream into frames. The stream has no way back into step after a broken header
// (protocol id not 0, a length outside 2..254): the reader then stays broken, and the caller
// closes the connection and connects again.
class MbapReader {
public:
    enum class Status { NeedMore, Frame, Broken };

    void append(const QByteArray& bytes) { buffer_ += bytes; }
    // The next whole frame into `frame`, or why there is none.
    Status next(MbapFrame& frame);
    QString error() const { return error_; }
    void clear();

private:
    QByteArray buffer_;
    QString error_;
};

// What a register read's reply came to.
struct RegisterAnswer {
    enum class Kind {
        Values,     // the registers asked for
        Exception,  // the device refused the request: `code`
        WrongReply, // another transaction, unit, function or size
        NoReply,    // nothing in time
        Failed,     // the link failed under the request
    };
    Kind kind = Kind::Failed;
    QList<quint16> values;
    int code = 0;
    QString text;
};

// Checks a frame against the read it should answer, field by field.
RegisterAnswer readAnswer(const MbapFrame& frame, quint16 transaction, quint8 unit, quint8 function,
                          quint16 count);

} // namespace kelvarin
