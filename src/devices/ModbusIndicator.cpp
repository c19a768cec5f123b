/*
 * Polls a weight over Modbus on a timer and emits it as a reading, through either a TCP client or
 * a link object, chosen once from the settings. A poll reads the weight registers and then, if one
 * is configured, the status register; busy_ stays set across both, so polls never overlap. Each
 * request takes a new number from request_, and an answer is used only while busy_ is set and its
 * number is still the latest. Failures end the poll, and those that put the link out of step also
 * resync it.
 */
#include "devices/ModbusIndicator.h"

#include "devices/ModbusLink.h"
#include "devices/ModbusTcpClient.h"

#include <QModbusReply>
#include <optional>

namespace kelvarin {

namespace {

// Why a poll's request failed: a fault of the answer the device owed, or none when the link
// failed under it (the link tells that itself).
struct Failure {
    std::optional<FrameFault> fault;
    QString text;
};

// The function code a matching answer must carry: 4 for input registers, 3 for any other type,
// which here can only be holding registers.
int readFunction(QModbusDataUnit::RegisterType type) {
    return type == QModbusDataUnit::InputRegisters ? QModbusPdu::ReadInputRegisters
                                                   : QModbusPdu::ReadHoldingRegisters;
}

Failure replyFailure(const QModbusReply& reply) {
    switch (reply.error()) {
    case QModbusDevice::TimeoutError:
        return {FrameFault::NoReply, frameFaultText(FrameFault::NoReply)};
    case QModbusDevice::ProtocolError: {
        // An exception answer's data is its one code byte; anything else is no answer the
        // device owed. (QModbusPdu::isException() and exceptionCode() would load the function
        // code with its error bit set into an enum that cannot hold it.)
        const QByteArray data = reply.rawResult().data();
        // The cast to quint8 keeps a code byte above 127 from turning negative where char is
        // signed: 0x83 prints as 131.
        if (data.size() != 1)
            return {FrameFault::BadValue, reply.errorString()};
        return {FrameFault::Exception, QStringLiteral("exception %1").arg(int(quint8(data[0])))};
    }
    default:
        return {std::nullopt, reply.errorString().isEmpty() ? QStringLiteral("request failed")
                                                            : reply.errorString()};
    }
}

} // namespace

ModbusIndicator::ModbusIndicator(const IndicatorSettings& settings, QObject* parent,
                                 RejectReport::Clock::duration reportPeriod)
    : Indicator(parent), settings_(settings), report_(reportPeriod) {
    // The client made here is a child of this object, so Qt deletes it; the later tests of tcp_
    // all follow this choice.
    if (settings.link.isTcp()) {
        tcp_ = new ModbusTcpClient(settings.link, settings.timeoutMs, this);
        connect(tcp_, &ModbusTcpClient::failed, this, &ModbusIndicator::report);
    } else {
        link_ = new ModbusLink(settings.link, settings.timeoutMs, this);
        connect(link_, &ModbusLink::failed, this, &ModbusIndicator::report);
    }
    timer_.setInterval(settings.pollMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ModbusIndicator::poll);
    deadline_.setSingleShot(true);
    // Covers one request, not the whole poll: each read starts it afresh, so a poll with a status
    // register may take up to two of these intervals.
    deadline_.setInterval(settings.timeoutMs + ModbusDeadlineMarginMs);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (busy_)
            outOfStep(FrameFault::NoReply, frameFaultText(FrameFault::NoReply));
    });
}

ModbusIndicator::~ModbusIndicator() = default;

void ModbusIndicator::setPolling(bool on) {
    if (on == polling_)
        return;
    polling_ = on;
    if (on) {
        tcp_ ? tcp_->start() : link_->start();
        // The first poll comes one interval after this, not at once: 350 ms with the default
        // setting.
        timer_.start();
    } else {
        timer_.stop();
        deadline_.stop();
        tcp_ ? tcp_->stop() : link_->stop();
        // An answer still on its way is dropped because busy_ is clear; if polling resumes before
        // it comes, its old request number rules it out.
        busy_ = false;
    }
    Q_EMIT pollingChanged(on);
}

void ModbusIndicator::poll() {
    // A tick during an unfinished poll is skipped, not queued. With a 350 ms interval and an
    // answer after 500 ms, the tick at 350 does nothing and the next poll starts at 700.
    if (busy_)
        return;
    if (!(tcp_ ? tcp_->ready() : link_->ready())) {
        report(QStringLiteral("%1 not connected").arg(tcp_ ? tcp_->where() : link_->where()));
        return;
    }
    busy_ = true;
    Q_EMIT polled();
    read(quint16(settings_.weightRegister), quint16(registerCount(settings_.valueType)),
         [this](const QList<quint16>& values) { weightRead(values); });
}

void ModbusIndicator::read(quint16 address, quint16 count, Next next) {
    if (tcp_) {
        readTcp(address, count, std::move(next));
        return;
    }
    const auto kind = settings_.inputRegisters ? QModbusDataUnit::InputRegisters
                                               : QModbusDataUnit::HoldingRegisters;
    readRtu(QModbusDataUnit(kind, address, count), std::move(next));
}

void ModbusIndicator::readTcp(quint16 address, quint16 count, Next next) {
    const quint64 request = ++request_;
    const bool sent =
        tcp_->read(quint8(settings_.unit), settings_.inputRegisters, address, count,
                   [this, request, next = std::move(next)](const RegisterAnswer& answer) {
                       if (busy_ && request == request_)
                           tcpAnswered(answer, next);
                   });
    // Nothing was sent, so busy_ must be cleared here or every later tick would be skipped.
    if (!sent) {
        busy_ = false;
        report(QStringLiteral("%1 not connected").arg(tcp_->where()));
        return;
    }
    deadline_.start();
}

void ModbusIndicator::tcpAnswered(const RegisterAnswer& answer, const Next& next) {
    deadline_.stop();
    switch (answer.kind) {
    case RegisterAnswer::Kind::Values:
        next(answer.values);
        return;
    case RegisterAnswer::Kind::WrongReply:
        outOfStep(FrameFault::WrongReply, answer.text);
        return;
    case RegisterAnswer::Kind::NoReply:
        // A stream that lost its step leaves every later request unanswered too.
        outOfStep(FrameFault::NoReply, frameFaultText(FrameFault::NoReply));
        return;
    // An exception is a proper answer to this request, so the poll ends without a resync.
    case RegisterAnswer::Kind::Exception:
        busy_ = false;
        refuse(FrameFault::Exception, answer.text);
        return;
    // A failed link is reported but not counted as a frame fault, as in the RTU path when
    // replyFailure gives no fault.
    case RegisterAnswer::Kind::Failed:
        busy_ = false;
        report(answer.text);
        return;
    }
}

void ModbusIndicator::readRtu(const QModbusDataUnit& unit, Next next) {
    QModbusReply* reply = link_->client().sendReadRequest(unit, settings_.unit);
    if (!reply) {
        busy_ = false;
        report(link_->client().errorString());
        return;
    }
    const quint64 request = ++request_;
    deadline_.start();
    const auto finished = [this, reply, request, unit, next = std::move(next)] {
        // Comes before the checks so that a dropped reply is freed too, and is deferred because
        // this may run inside the reply's own signal.
        reply->deleteLater();
        if (!busy_ || request != request_)
            return; // polling stopped, or the request was given up, meanwhile
        deadline_.stop();
        if (reply->error() != QModbusDevice::NoError) {
            const Failure failure = replyFailure(*reply);
            busy_ = false;
            if (failure.fault)
                Q_EMIT frameFaulted(*failure.fault);
            report(failure.text);
            return;
        }
        const int function = reply->rawResult().functionCode();
        // Function, register type and count must all match before the values are used. A
        // one-register holding read answered with function 4 is refused, and the link is resynced.
        if (function != readFunction(unit.registerType()) ||
            reply->result().registerType() != unit.registerType() ||
            reply->result().valueCount() != unit.valueCount()) {
            outOfStep(FrameFault::WrongReply,
                      QStringLiteral("wrong reply (function %1, %2 registers)")
                          .arg(function)
                          .arg(reply->result().valueCount()));
            return;
        }
        next(reply->result().values());
    };
    // A reply that has already finished will not signal again, so it is handled at once; otherwise
    // busy_ would stay set until the deadline.
    if (reply->isFinished())
        finished();
    else
        connect(reply, &QModbusReply::finished, this, finished);
}

void ModbusIndicator::weightRead(const QList<quint16>& values) {
    const auto value =
        decodeModbusValue(values, settings_.valueType, settings_.wordOrder, settings_.decimals);
    if (!value) {
        busy_ = false;
        refuse(FrameFault::BadValue, QStringLiteral("bad value"));
        return;
    }
    pending_ = WeightReading{};
    pending_.value = *value;
    // Without a status register the weight alone completes the poll.
    if (settings_.statusRegister < 0) {
        busy_ = false;
        pending_.at = WeightReading::Clock::now();
        Q_EMIT reading(pending_);
        return;
    }
    // busy_ stays set, and pending_ keeps the weight until the status arrives. If this second read
    // fails, no reading is emitted for the poll.
    read(quint16(settings_.statusRegister), 1, [this](const QList<quint16>& status) {
        busy_ = false;
        if (status.size() != 1) {
            refuse(FrameFault::BadValue, QStringLiteral("bad status"));
            return;
        }
        applyModbusStatus(pending_, status.at(0), settings_.statusBits);
        // Stamped anew so that the reading carries the time it was completed, not the time the
        // weight arrived.
        pending_.at = WeightReading::Clock::now();
        Q_EMIT reading(pending_);
    });
}

void ModbusIndicator::outOfStep(FrameFault fault, const QString& cause) {
    busy_ = false;
    deadline_.stop();
    // Done before the signals and the resync, so an answer delivered during them no longer matches
    // the current request.
    ++request_; // whatever the client still tells of it is not this poll's
    Q_EMIT frameFaulted(fault);
    report(cause);
    tcp_ ? tcp_->resync(cause) : link_->resync(cause);
}

// Leaves busy_ to the caller, which clears it first, and keeps the link as it is, unlike
// outOfStep().
void ModbusIndicator::refuse(FrameFault fault, const QString& cause) {
    Q_EMIT frameFaulted(fault);
    report(cause);
}

void ModbusIndicator::report(const QString& cause) {
    // report_ decides whether a cause yields a line now, so rejected() may come less often than
    // frameFaulted().
    if (const auto line = report_.refuse(cause))
        Q_EMIT rejected(*line);
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusIndicator.cpp"
