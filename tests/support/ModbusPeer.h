#pragma once

#include "devices/DeviceSettings.h"

#include <QByteArray>
#include <QProcess>

namespace kelvarin::test {

// The pymodbus device of tests/peers/modbus_device.py as a child process: Modbus TCP on a
// free loopback port, or RTU on a pseudo-terminal.
class ModbusPeer {
public:
    // TCP on `tcpPort` when one is given (a port handed out before the device is up).
    explicit ModbusPeer(bool tcp, quint16 tcpPort = 0);
    ~ModbusPeer();

    bool started() const { return started_; }
    // Where the device is: `host` and `tcpPort`, or `port` (the pseudo-terminal).
    const DeviceLink& link() const { return link_; }
    // The settings value that names it: "127.0.0.1:<port>" or the terminal's path.
    QString where() const;

    // Sends a command and waits for its "ok".
    bool command(const QByteArray& line);
    // Waits for a printed line starting with `prefix`; lastLine() holds it. Processes the
    // caller's events meanwhile (a driver's socket moves only then).
    bool waitFor(const QByteArray& prefix, int timeoutMs = 15000);
    QByteArray lastLine() const { return lastLine_; }

private:
    QProcess process_;
    DeviceLink link_;
    QByteArray lastLine_;
    bool started_ = false;
};

} // namespace kelvarin::test
