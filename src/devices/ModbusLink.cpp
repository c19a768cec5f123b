/*
 * Owns a Qt Modbus client, serial or TCP, and keeps its connection up from start() to stop().
 * wanted_ says whether a connection is due, and onState() answers a loss by connecting again,
 * after a pause through reconnect_ or at once after a resync(). Callers send their requests on
 * client() themselves and look at ready() first. stop() and resync() set their flags before
 * closing, since onState() decides from them what follows.
 */
#include "devices/ModbusLink.h"

#include <QModbusRtuSerialClient>
#include <QModbusTcpClient>
#include <QSerialPort>
#include <QVariant>
#include <utility>

namespace kelvarin {

namespace {

QSerialPort::Parity serialParity(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Even:
        return QSerialPort::EvenParity;
    default:
        return QSerialPort::NoParity;
    }
}

} // namespace

ModbusLink::ModbusLink(const DeviceLink& link, int timeoutMs, QObject* parent)
    : QObject(parent), link_(link) {
    if (link.isTcp()) {
        client_ = std::make_unique<QModbusTcpClient>();
        client_->setConnectionParameter(QModbusDevice::NetworkAddressParameter, link.host);
        client_->setConnectionParameter(QModbusDevice::NetworkPortParameter, link.tcpPort);
    } else {
        // Without port settings the defaults of LineSettings apply; where() falls back the same
        // way.
        const LineSettings line = link.port.value_or(LineSettings{});
        client_ = std::make_unique<QModbusRtuSerialClient>();
        client_->setConnectionParameter(QModbusDevice::SerialPortNameParameter, line.portName);
        client_->setConnectionParameter(QModbusDevice::SerialBaudRateParameter,
                                        baudRateValue(line.baudRate));
        client_->setConnectionParameter(QModbusDevice::SerialDataBitsParameter,
                                        line.dataBits == DataBits::Seven ? QSerialPort::Data7
                                                                         : QSerialPort::Data8);
        client_->setConnectionParameter(QModbusDevice::SerialParityParameter,
                                        serialParity(line.parity));
        client_->setConnectionParameter(QModbusDevice::SerialStopBitsParameter,
                                        line.stopBits == StopBits::Two ? QSerialPort::TwoStop
                                                                       : QSerialPort::OneStop);
    }
    // A late reply is a failed request, told at once: the next poll asks again.
    client_->setTimeout(timeoutMs);
    client_->setNumberOfRetries(0);
    reconnect_.setSingleShot(true);
    reconnect_.setInterval(ReconnectMs);
    // start() may have begun a connection while the timer ran, so the state is looked at again
    // before connecting.
    connect(&reconnect_, &QTimer::timeout, this, [this] {
        if (wanted_ && client_->state() == QModbusDevice::UnconnectedState)
            client_->connectDevice();
    });
    connect(client_.get(), &QModbusDevice::stateChanged, this, &ModbusLink::onState);
    connect(client_.get(), &QModbusDevice::errorOccurred, this, [this](QModbusDevice::Error e) {
        // Errors of single requests come with their replies; these are the link's own.
        if (e == QModbusDevice::ConnectionError)
            Q_EMIT failed(QStringLiteral("%1: %2").arg(where(), client_->errorString()));
    });
}

// The signals are cut before the connection closes; otherwise the change of state would run
// onState() and emit readyChanged() from an object being destroyed.
ModbusLink::~ModbusLink() {
    wanted_ = false;
    disconnect(client_.get(), nullptr, this, nullptr);
    client_->disconnectDevice();
}

void ModbusLink::start() {
    wanted_ = true;
    // An attempt refused on the spot, such as a serial port that cannot be opened, is retried by
    // the timer; a connection that fails later comes back through onState().
    if (client_->state() == QModbusDevice::UnconnectedState && !client_->connectDevice())
        reconnect_.start();
}

void ModbusLink::stop() {
    // Cleared before the close, so that onState() sees an unwanted link and arms no timer.
    wanted_ = false;
    resyncing_ = false;
    reconnect_.stop();
    client_->disconnectDevice();
}

void ModbusLink::resync(const QString& cause) {
    // A stopped link must stay closed, and one already down has nothing to drop.
    if (!wanted_ || client_->state() == QModbusDevice::UnconnectedState)
        return;
    Q_EMIT failed(QStringLiteral("%1: %2, connecting again").arg(where(), cause));
    // lastResync_ restarts at every resync, so the span counts from the latest one: with resyncs
    // at 0, 2 and 6 seconds the first and third connect at once, and the second waits ReconnectMs.
    // The flag is set before disconnectDevice(), which may change the state within the call.
    resyncing_ = !lastResync_.isValid() || lastResync_.hasExpired(ReconnectMs);
    lastResync_.start();
    client_->disconnectDevice();
}

bool ModbusLink::ready() const {
    return client_->state() == QModbusDevice::ConnectedState;
}

QString ModbusLink::where() const {
    return link_.isTcp() ? QStringLiteral("%1:%2").arg(link_.host).arg(link_.tcpPort)
                         : link_.port.value_or(LineSettings{}).portName;
}

void ModbusLink::onState(QModbusDevice::State state) {
    if (state == QModbusDevice::ConnectedState)
        Q_EMIT readyChanged(true);
    if (state == QModbusDevice::UnconnectedState) {
        Q_EMIT readyChanged(false);
        // The flag is used up here, so a later loss of the connection waits for the timer again.
        if (wanted_ && std::exchange(resyncing_, false)) {
            // Not from inside the client's own state change.
            QTimer::singleShot(0, this, [this] {
                // stop() or start() may have run before this queued call, so both conditions are
                // tested anew.
                if (wanted_ && client_->state() == QModbusDevice::UnconnectedState &&
                    !client_->connectDevice())
                    reconnect_.start();
            });
        } else if (wanted_) {
            reconnect_.start();
        }
    }
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusLink.cpp"
