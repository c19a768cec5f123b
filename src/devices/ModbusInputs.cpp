/*
 * Polls two beam inputs over Modbus and keeps their last known state, or the reason there is none.
 * A timer drives poll(), which sends the read built by request(); the reply goes through decode(),
 * and the outcome reaches answered(), which stores it and signals a change. busy_ lets one read
 * out at a time, and request_ numbers the reads so that a reply already given up on is ignored.
 * Polling and the link both run from start() to stop().
 */
#include "devices/ModbusInputs.h"

#include "devices/ModbusLink.h"

#include <QModbusReply>
#include <algorithm>
#include <cstdlib>

namespace kelvarin {

namespace {

QModbusDataUnit::RegisterType registerType(InputsSettings::Kind kind) {
    switch (kind) {
    case InputsSettings::Kind::Coils:
        return QModbusDataUnit::Coils;
    case InputsSettings::Kind::Holding:
        return QModbusDataUnit::HoldingRegisters;
    case InputsSettings::Kind::Discrete:
        break;
    }
    return QModbusDataUnit::DiscreteInputs;
}

} // namespace

ModbusInputs::ModbusInputs(const InputsSettings& settings, QObject* parent)
    : PlatformInputs(parent), settings_(settings),
      link_(new ModbusLink(settings.link, settings.timeoutMs, this)) {
    timer_.setInterval(settings.pollMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ModbusInputs::poll);
    deadline_.setSingleShot(true);
    deadline_.setInterval(settings.timeoutMs + ModbusDeadlineMarginMs);
    // Runs when the client never finished the reply. busy_ and request_ change before resync(),
    // because closing the connection can finish the old reply, and its handler must then find
    // itself out of date.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!busy_)
            return;
        busy_ = false;
        ++request_;
        answered(std::nullopt, QStringLiteral("no reply"));
        link_->resync(QStringLiteral("no reply"));
    });
    connect(link_, &ModbusLink::readyChanged, this, [this](bool ready) {
        if (!ready)
            answered(std::nullopt, QStringLiteral("%1 not connected").arg(link_->where()));
    });
}

ModbusInputs::~ModbusInputs() = default;

void ModbusInputs::start() {
    link_->start();
    timer_.start();
}

void ModbusInputs::stop() {
    timer_.stop();
    deadline_.stop();
    busy_ = false;
    // Done before the link closes, so that a reply still out falls through its handler without
    // touching the beams.
    ++request_;
    link_->stop();
}

QModbusDataUnit ModbusInputs::request(const InputsSettings& settings) {
    if (settings.kind == InputsSettings::Kind::Holding)
        return QModbusDataUnit(QModbusDataUnit::HoldingRegisters, settings.holdingRegister, 1);
    // Beams 5 and 2 give first 2 and count 4; which of them is the entry does not matter, and
    // equal numbers give a count of 1.
    const int first = std::min(settings.entryBeam, settings.exitBeam);
    const int count = std::abs(settings.entryBeam - settings.exitBeam) + 1;
    return QModbusDataUnit(registerType(settings.kind), first, quint16(count));
}

std::optional<BeamStates> ModbusInputs::decode(const InputsSettings& settings,
                                               const QModbusDataUnit& answer) {
    const QModbusDataUnit asked = request(settings);
    // Bits come in whole bytes: an answer may hold up to seven more than were asked for.
    if (answer.registerType() != asked.registerType() ||
        answer.startAddress() != asked.startAddress() || answer.valueCount() < asked.valueCount())
        return std::nullopt;
    // For beams 5 and 2 the read starts at 2, so they are values 3 and 0. In a holding register
    // beam 2 is bit 2, so 0x0004 reads as on. invert then flips the result.
    const auto input = [&](int beam) {
        const bool on = settings.kind == InputsSettings::Kind::Holding
                            ? (answer.value(0) >> beam) & 1
                            : answer.value(beam - asked.startAddress()) != 0;
        return on != settings.invert;
    };
    return BeamStates{input(settings.entryBeam), input(settings.exitBeam)};
}

void ModbusInputs::poll() {
    if (busy_)
        return;
    if (!link_->ready()) {
        answered(std::nullopt, QStringLiteral("%1 not connected").arg(link_->where()));
        return;
    }
    QModbusReply* reply = link_->client().sendReadRequest(request(settings_), settings_.unit);
    if (!reply) {
        answered(std::nullopt, link_->client().errorString());
        return;
    }
    busy_ = true;
    deadline_.start();
    const quint64 request = ++request_;
    const auto finished = [this, reply, request] {
        reply->deleteLater();
        if (!busy_ || request != request_)
            return; // stopped, or given up meanwhile
        busy_ = false;
        deadline_.stop();
        // A failed request, such as an exception or the client's own time-out, leaves the
        // connection open; an answer that decode() turns down, or the deadline, makes the link
        // connect again.
        if (reply->error() != QModbusDevice::NoError) {
            answered(std::nullopt, reply->error() == QModbusDevice::TimeoutError
                                       ? QStringLiteral("no reply")
                                       : reply->errorString());
            return;
        }
        const std::optional<BeamStates> beams = decode(settings_, reply->result());
        if (!beams) {
            answered(std::nullopt, QStringLiteral("wrong reply"));
            link_->resync(QStringLiteral("wrong reply"));
            return;
        }
        answered(beams, {});
    };
    // A reply may come back already finished; a connection made now would miss its signal, and
    // busy_ would hold until the deadline.
    if (reply->isFinished())
        finished();
    else
        connect(reply, &QModbusReply::finished, this, finished);
}

// problem_ is refreshed even when the beams stay the same, but changed() is told only when they
// differ: going from one failure to another is silent.
void ModbusInputs::answered(const std::optional<BeamStates>& beams, const QString& problem) {
    problem_ = beams ? QString() : problem;
    if (beams == beams_)
        return;
    beams_ = beams;
    Q_EMIT changed();
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusInputs.cpp"
