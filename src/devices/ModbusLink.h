#pragma once

#include "devices/DeviceSettings.h"

#include <QElapsedTimer>
#include <QModbusClient>
#include <QObject>
#include <QTimer>
#include <memory>

namespace kelvarin {

// How long after a request's own time-out a poller gives up on it: beyond the client's, so
// that the client's own is told first whenever it runs.
inline constexpr int ModbusDeadlineMarginMs = 1000;

// A Modbus client on a device's own link (RTU on a serial port, or TCP), kept connected:
// while it is not, it tries again every few seconds. The drivers ask it for requests.
class ModbusLink : public QObject {
    Q_OBJECT
public:
    static constexpr int ReconnectMs = 3000;

    ModbusLink(const DeviceLink& link, int timeoutMs, QObject* parent = nullptr);
    ~ModbusLink() override;

    // Connects now and keeps connecting until stop().
    void start();
    void stop();
    bool ready() const;
    // The replies are out of step with the requests (garbage on a TCP stream, a reply to
    // another request): closes the connection, dropping whatever the client had buffered,
    // and connects again at once (after ReconnectMs when it did so within the last
    // ReconnectMs: a device that keeps answering wrong is not hammered). Tells failed().
    void resync(const QString& cause);
    bool isTcp() const { return link_.isTcp(); }
    QModbusClient& client() { return *client_; }
    // "/dev/ttyUSB0" or "host:port", for log lines.
    QString where() const;

Q_SIGNALS:
    void readyChanged(bool ready);
    // A failure of the link itself (not of one request), once per failure.
    void failed(const QString& text);

private:
    void onState(QModbusDevice::State state);

    std::unique_ptr<QModbusClient> client_;
    DeviceLink link_;
    QTimer reconnect_;
    bool wanted_ = false;
    bool resyncing_ = false; // closed to connect again at once, not after ReconnectMs
    QElapsedTimer lastResync_;
};

} // namespace kelvarin
