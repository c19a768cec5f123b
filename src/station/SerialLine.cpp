/*
 * Keeps a serial port open for the station, passes on the bytes it receives and reports each
 * change of the line to the view and through signals. The port's events drive the class: opening
 * and closing update the shown state, received characters go out as bytesIn, and a lost line
 * starts a timer, if the options allow it, that retries until the port opens. The state is derived
 * from the port and the timer, so whatever changes either calls updateState afterwards.
 */
#include "station/SerialLine.h"

#include "core/Guarded.h"
#include "core/StationError.h"
#include "protocol/Packet.h"
#include "station/StationView.h"

namespace kelvarin {

SerialLine::SerialLine(StationView& view, Options options, QObject* parent)
    : QObject(parent), view_(view), options_(options), port_(new ComPort(this)) {
    reconnectTimer_.setInterval(options_.reconnectIntervalMs);
    // A StationError from a failed retry is caught in tryReconnect and makes no message; only
    // other failures get as far as this handler.
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        runGuarded([this] { tryReconnect(); },
                   [this](const QString& text) { view_.showMessage(MessageKind::Error, text); });
    });
    connect(port_, &ComPort::afterOpen, this, [this] { afterOpen(); });
    connect(port_, &ComPort::afterClose, this, [this] { afterClose(); });
    connect(port_, &ComPort::rxChar, this, [this](int count) {
        runGuarded([this, count] { received(count); },
                   [this](const QString& text) { view_.showMessage(MessageKind::Error, text); });
    });
    connect(port_, &ComPort::lineLost, this, [this](const QString& text) { lost(text); });
}

// The port is a child object, deleted by the QObject base only after this class's own members are
// gone.
SerialLine::~SerialLine() {
    // The port's events call into the view: silence them before it goes.
    port_->disconnect(this);
}

void SerialLine::applySettings(const LineSettings& settings) {
    port_->applySettings(settings);
}

void SerialLine::open() {
    // Nothing is caught here, so a StationError from the port goes to the caller; the else branch
    // is for a port that stays closed without throwing.
    port_->open();
    if (port_->connected()) {
        view_.logLine(QStringLiteral("Соединение с ") + portName() +
                          QStringLiteral(" установлено."),
                      LogLine::Event);
        // False marks an ordinary opening; tryReconnect sends true.
        Q_EMIT connected(false);
    } else {
        view_.logLine(QStringLiteral("Ошибка установки соединения с портом ") + portName() +
                          QStringLiteral("! "),
                      LogLine::Event);
    }
}

void SerialLine::close() {
    if (port_->connected())
        port_->close();
}

// False means the port was closed and done will not be called, so the caller must not wait for it.
// True means only that the port took the bytes.
bool SerialLine::send(const QByteArray& bytes, WriteDone done) {
    if (!port_->connected())
        return false;
    port_->send(bytes, std::move(done));
    return true;
}

void SerialLine::sendText(const QString& hexText) {
    send(textToPacket(hexText), [this](const WriteOutcome& o) {
        // Nothing is logged for a lost write, nor when the port is closed, since send() then drops
        // the callback.
        if (!o.lost)
            view_.logLine(QStringLiteral("Вручную отправлено: ") + QString::number(o.written),
                          LogLine::Event);
    });
}

void SerialLine::afterOpen() {
    // Opened while reconnecting: the line is back.
    Q_EMIT lineEvent(reconnecting() ? QStringLiteral("restored") : QStringLiteral("opened"), {});
    view_.showPortPanel(QStringLiteral("Порт ") + portName() + QStringLiteral(" открыт"));
    updateState();
}

void SerialLine::afterClose() {
    view_.showPortPanel(QStringLiteral("Порт закрыт"));
    Q_EMIT closed();
    updateState();
    Q_EMIT lineEvent(QStringLiteral("closed"), {});
}

void SerialLine::received(int count) {
    // The block goes on as it was read, without being cut into packets; that is left to whoever
    // hears bytesIn.
    const QByteArray block = port_->read(count);
    if (options_.debug) {
        view_.logLine(QStringLiteral("Поступили символы!"), LogLine::Event);
        view_.logLine(packetHexLine(block), LogLine::Event);
        view_.logLine(QString::number(count), LogLine::Event);
    }
    Q_EMIT bytesIn(block);
}

// The device failed while open: the port is closed already. One line for the operator,
// no message: nothing may pile up while the station runs unattended.
void SerialLine::lost(const QString& errorText) {
    Q_EMIT lineEvent(QStringLiteral("lost"), errorText);
    view_.logLine(QStringLiteral("Связь с портом ") + portName() + QStringLiteral(" потеряна: ") +
                      errorText,
                  LogLine::Event);
    if (options_.reconnect)
        startReconnecting();
}

void SerialLine::startReconnecting() {
    // The first retry comes one full interval later, not at once.
    reconnectTimer_.start();
    updateState();
}

void SerialLine::stopReconnecting() {
    reconnectTimer_.stop();
    updateState();
}

void SerialLine::tryReconnect() {
    if (port_->connected()) {
        // The port was opened by another way between two ticks, so the retries just end, with no
        // second report of a connection.
        stopReconnecting();
        return;
    }
    try {
        port_->open();
    } catch (const StationError&) {
        return; // still gone; try again at the next tick
    }
    // The timer is stopped only after the port has opened: afterOpen tells "restored" from
    // "opened" by whether reconnecting still holds.
    stopReconnecting();
    view_.logLine(QStringLiteral("Соединение с ") + portName() + QStringLiteral(" восстановлено."),
                  LogLine::Event);
    Q_EMIT connected(true);
}

SerialLine::State SerialLine::state() const {
    // An open port outranks a running timer, so a successful retry shows Open even before the
    // timer is stopped.
    return port_->connected() ? State::Open : reconnecting() ? State::Reconnecting : State::Closed;
}

void SerialLine::updateState() {
    // changed goes out on every call, stateChanged only when the state differs from the one last
    // shown.
    Q_EMIT changed();
    const State now = state();
    if (now == shownState_)
        return;
    // Stored before the signal, so a slot that leads back here does not announce the same state
    // twice.
    shownState_ = now;
    Q_EMIT stateChanged(now);
}

} // namespace kelvarin
