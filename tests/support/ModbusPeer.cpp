/*
 * Starts the Python device as a child process and talks to it in lines: commands go to its
 * standard input, replies come from its output. The constructor returns only once the device has
 * reported itself or waitFor() has given up, so started() must be checked before link() is used.
 */
#include "support/ModbusPeer.h"

#include "support/RawHttp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace kelvarin::test {

namespace {
const QString DeviceScript = QStringLiteral(KELVARIN_SOURCE_DIR "/tests/peers/modbus_device.py");
} // namespace

ModbusPeer::ModbusPeer(bool tcp, quint16 tcpPort) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (tcp) {
        const quint16 port = tcpPort ? tcpPort : freePort();
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {DeviceScript, QStringLiteral("tcp"), QString::number(port)});
        link_.host = QStringLiteral("127.0.0.1");
        link_.tcpPort = port;
        started_ = waitFor("Ready");
    } else {
        process_.start(QStringLiteral("/usr/bin/python3"), {DeviceScript, QStringLiteral("rtu")});
        // The terminal's path is known only from this line, unlike the TCP port chosen above.
        // "Line: " is six characters, so "Line: /dev/pts/4" leaves "/dev/pts/4".
        started_ = waitFor("Line: ");
        LineSettings line;
        line.portName = QString::fromLatin1(lastLine_.mid(6).trimmed());
        link_.port = line;
    }
}

ModbusPeer::~ModbusPeer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString ModbusPeer::where() const {
    return link_.isTcp() ? QStringLiteral("%1:%2").arg(link_.host).arg(link_.tcpPort)
                         : link_.port.value_or(LineSettings{}).portName;
}

bool ModbusPeer::command(const QByteArray& line) {
    process_.write(line + '\n');
    return waitFor("ok");
}

bool ModbusPeer::waitFor(const QByteArray& prefix, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Lines without the prefix are consumed too, so a later wait cannot find them. Output
        // already here is looked at before the deadline or the device's end counts.
        while (process_.canReadLine()) {
            lastLine_ = process_.readLine().trimmed();
            if (lastLine_.startsWith(prefix))
                return true;
        }
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process_.waitForReadyRead(10);
    }
}

} // namespace kelvarin::test
