/*
 * Asks a scale for its weight on a timer, over a line shared with other drivers, and decodes what
 * comes back. Queries go out through the line's send queue; replies are not matched to them but
 * arrive separately in bytesIn(), which sorts each block by its command byte. A weight leaves as
 * reading(), a block that cannot be used as frameFaulted().
 */
#include "devices/ClassicIndicator.h"

#include "protocol/Packet.h"
#include "protocol/WeightReply.h"

namespace kelvarin {

ClassicIndicator::ClassicIndicator(ByteLine& line, Options options, QObject* parent)
    : Indicator(parent), line_(line), options_(options) {
    pollTimer_.setInterval(options_.pollIntervalMs);
    // A write that fails while polling closes the port with one log line (ComPort), so that
    // polling falls silent instead of failing every tick.
    connect(&pollTimer_, &QTimer::timeout, this, [this] { queryWeight(); });
}

void ClassicIndicator::setPolling(bool on) {
    if (on == polling())
        return;
    // The timer itself is the polling state; the first query comes one interval after the start.
    if (on)
        pollTimer_.start();
    else
        pollTimer_.stop();
    Q_EMIT pollingChanged(on);
}

void ClassicIndicator::queryWeight() {
    // A query still on its way (a stalled line) is not joined by more: they would only
    // queue up in front of the light commands.
    if (!line_.isOpen() || queryOnWay_)
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(options_.address), WeightCommand);
    logPoll(packetToText(packet));
    if (options_.debug)
        log(packetHexLine(packet));
    queryOnWay_ = true; // before the send: a line that moves tells the outcome within it
    // When send() returns false the callback never runs, so the flag is cleared here, or no later
    // query would go out.
    if (!line_.send(packet, [this](const WriteOutcome& o) {
            queryOnWay_ = false;
            if (options_.debug && !o.lost)
                log(QStringLiteral("Отправлено: ") + QString::number(o.written));
        }))
        queryOnWay_ = false;
    Q_EMIT polled();
}

// The weight command with one data byte, 0x20. It leaves queryOnWay_ alone and can queue behind a
// weight query.
void ClassicIndicator::queryPointPosition() {
    line_.send(CreatePacket(std::uint8_t(options_.address), WeightCommand, u"\x20"));
}

void ClassicIndicator::queryDeviceType() {
    if (!line_.isOpen())
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(options_.address), DeviceTypeCommand);
    log(packetHexLine(packet));
    line_.send(packet, [this](const WriteOutcome& o) {
        if (!o.lost)
            log(QStringLiteral("Отправлено: ") + QString::number(o.written));
    });
}

void ClassicIndicator::bytesIn(const QByteArray& block) {
    // A block of exactly CommandOffset bytes has no byte at that index, hence <= and not <.
    if (block.size() <= CommandOffset) {
        Q_EMIT frameFaulted(FrameFault::NoCommand);
        return;
    }
    const auto command = std::uint8_t(block[CommandOffset]);
    if (command == DeviceTypeCommand && options_.debug) {
        log(QStringLiteral("Запрос на тип устройства весов"));
        log(packetHexLine(block));
    }
    // A device type reply is no fault, even when debug is off and nothing is logged.
    if (command == WeightCommand)
        decodeWeightReply(block);
    else if (command != DeviceTypeCommand)
        Q_EMIT frameFaulted(FrameFault::UnknownCommand);
}

void ClassicIndicator::decodeWeightReply(const QByteArray& block) {
    const std::optional<WeightReply> reply = readWeightReply(block);
    if (!reply) {
        const QString cause = QStringLiteral("Ответ весов слишком короткий: ") +
                              QString::number(unescapeReply(block).size()) +
                              QStringLiteral(" байт");
        if (options_.debug)
            log(cause);
        Q_EMIT frameFaulted(FrameFault::ShortReply);
        Q_EMIT rejected(cause);
        return;
    }
    logPoll(QStringLiteral("Значения веса по маске"));
    logPoll(packetHexLine(block));
    WeightReading reading;
    reading.value = reply->weight();
    // The this-> is needed: the local variable hides the signal of the same name.
    Q_EMIT this->reading(reading);
    // Printed without separators: 1, 2 and 345 would give 12345.
    logPoll(QStringLiteral("Код АЦП: ") + QString::number(reply->weightHigh) +
            QString::number(reply->weightLow) + QString::number(reply->adcCode));
    logPoll(QStringLiteral("Вес БРУТТО: ") + QString::number(reply->gross));
}

} // namespace kelvarin
