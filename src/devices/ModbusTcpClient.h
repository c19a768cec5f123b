#pragma once

#include "devices/DeviceSettings.h"
#include "devices/ModbusTcpFrames.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace kelvarin {

// Reads registers of a Modbus TCP device with framing of our own, so that every reply is
// checked whole (transaction, unit, function, size), one request at a time. Kept connected
// like ModbusLink: while it is not, it tries again every ReconnectMs.
class ModbusTcpClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const RegisterAnswer&)>;
    static constexpr int ReconnectMs = 3000;

    ModbusTcpClient(const DeviceLink& link, int timeoutMs, QObject* parent = nullptr);
    ~ModbusTcpClient() override;

    void start();
    void stop();
    bool ready() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // As ModbusLink::resync(): closes, dropping whatever is buffered, and connects again.
    void resync(const QString& cause);
    QString where() const;

    // Reads `count` registers (input registers when `input`) of `unit`. `done` is called
    // once, later, unless stop() or resync() comes first. False when a read is already out
    // or the link is down.
    bool read(quint8 unit, bool input, quint16 address, quint16 count, Done done);

Q_SIGNALS:
    void readyChanged(bool ready);
    void failed(const QString& text);

private:
    struct Pending {
        quint16 transaction = 0;
        quint8 unit = 0;
        quint8 function = 0;
        quint16 count = 0;
        Done done;
    };
    void onReadyRead();
    void onState(QAbstractSocket::SocketState state);
    void connectNow();
    void finish(const RegisterAnswer& answer);

    DeviceLink link_;
    QTcpSocket socket_;
    MbapReader reader_;
    QTimer reconnect_;
    QTimer deadline_;
    std::optional<Pending> pending_;
    quint16 transaction_ = 0;
    bool wanted_ = false;
    bool resyncing_ = false; // closed to connect again at once, not after ReconnectMs
    bool closing_ = false;   // closed by us: the socket's error is not the link's failure
    QElapsedTimer lastResync_;
};

} // namespace kelvarin
