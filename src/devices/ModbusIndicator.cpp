#include "devices/ModbusIndicator.h"

#include "devices/ModbusLink.h"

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

// Beyond the client's time-out: the client's own is told first whenever it runs.
constexpr int DeadlineMarginMs = 1000;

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
    : Indicator(parent), settings_(settings),
      link_(new ModbusLink(settings.link, settings.timeoutMs, this)), report_(reportPeriod) {
    timer_.setInterval(settings.pollMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ModbusIndicator::poll);
    connect(link_, &ModbusLink::failed, this, &ModbusIndicator::report);
    deadline_.setSingleShot(true);
    deadline_.setInterval(settings.timeoutMs + DeadlineMarginMs);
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
        link_->start();
        timer_.start();
    } else {
        timer_.stop();
        deadline_.stop();
        link_->stop();
        busy_ = false;
    }
    Q_EMIT pollingChanged(on);
}

void ModbusIndicator::poll() {
    if (busy_)
        return;
    if (!link_->ready()) {
        report(QStringLiteral("%1 not connected").arg(link_->where()));
        return;
    }
    busy_ = true;
    Q_EMIT polled();
    const auto kind = settings_.inputRegisters ? QModbusDataUnit::InputRegisters
                                               : QModbusDataUnit::HoldingRegisters;
    read(QModbusDataUnit(kind, settings_.weightRegister,
                         quint16(registerCount(settings_.valueType))),
         [this](const QModbusDataUnit& unit) { weightRead(unit); });
}

void ModbusIndicator::read(const QModbusDataUnit& unit,
                           std::function<void(const QModbusDataUnit&)> next) {
    QModbusReply* reply = link_->client().sendReadRequest(unit, settings_.unit);
    if (!reply) {
        busy_ = false;
        report(link_->client().errorString());
        return;
    }
    const quint64 request = ++request_;
    deadline_.start();
    const auto finished = [this, reply, request, unit, next = std::move(next)] {
        reply->deleteLater();
        if (!busy_ || request != request_)
            return; // polling stopped, or the request was given up, meanwhile
        deadline_.stop();
        if (reply->error() != QModbusDevice::NoError) {
            const Failure failure = replyFailure(*reply);
            if (reply->error() == QModbusDevice::TimeoutError && link_->isTcp()) {
                // A stream that lost its step leaves every later request unanswered too.
                outOfStep(FrameFault::NoReply, failure.text);
                return;
            }
            busy_ = false;
            if (failure.fault)
                Q_EMIT frameFaulted(*failure.fault);
            report(failure.text);
            return;
        }
        const int function = reply->rawResult().functionCode();
        if (function != readFunction(unit.registerType()) ||
            reply->result().registerType() != unit.registerType() ||
            reply->result().valueCount() != unit.valueCount()) {
            outOfStep(FrameFault::WrongReply,
                      QStringLiteral("wrong reply (function %1, %2 registers)")
                          .arg(function)
                          .arg(reply->result().valueCount()));
            return;
        }
        next(reply->result());
    };
    if (reply->isFinished())
        finished();
    else
        connect(reply, &QModbusReply::finished, this, finished);
}

void ModbusIndicator::weightRead(const QModbusDataUnit& unit) {
    const auto value = decodeModbusValue(unit.values(), settings_.valueType, settings_.wordOrder,
                                         settings_.decimals);
    if (!value) {
        busy_ = false;
        refuse(FrameFault::BadValue, QStringLiteral("bad value"));
        return;
    }
    pending_ = WeightReading{};
    pending_.value = *value;
    if (settings_.statusRegister < 0) {
        busy_ = false;
        pending_.at = WeightReading::Clock::now();
        Q_EMIT reading(pending_);
        return;
    }
    const auto kind = settings_.inputRegisters ? QModbusDataUnit::InputRegisters
                                               : QModbusDataUnit::HoldingRegisters;
    read(QModbusDataUnit(kind, settings_.statusRegister, 1), [this](const QModbusDataUnit& status) {
        busy_ = false;
        if (status.valueCount() != 1) {
            refuse(FrameFault::BadValue, QStringLiteral("bad status"));
            return;
        }
        applyModbusStatus(pending_, status.value(0), settings_.statusBits);
        pending_.at = WeightReading::Clock::now();
        Q_EMIT reading(pending_);
    });
}

void ModbusIndicator::outOfStep(FrameFault fault, const QString& cause) {
    busy_ = false;
    deadline_.stop();
    ++request_; // whatever the client still tells of it is not this poll's
    Q_EMIT frameFaulted(fault);
    report(cause);
    link_->resync(cause);
}

void ModbusIndicator::refuse(FrameFault fault, const QString& cause) {
    Q_EMIT frameFaulted(fault);
    report(cause);
}

void ModbusIndicator::report(const QString& cause) {
    if (const auto line = report_.refuse(cause))
        Q_EMIT rejected(*line);
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusIndicator.cpp"
