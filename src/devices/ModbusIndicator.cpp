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
    const auto finished = [this, reply, next = std::move(next)] {
        reply->deleteLater();
        if (!busy_)
            return; // polling stopped meanwhile
        if (reply->error() != QModbusDevice::NoError) {
            busy_ = false;
            const Failure failure = replyFailure(*reply);
            if (failure.fault)
                Q_EMIT frameFaulted(*failure.fault);
            report(failure.text);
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
