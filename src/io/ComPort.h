#pragma once

#include "core/LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace kelvarin {

class LineRecorder;

// Bytes arriving close together belong to one block: a block is handed on once the line
// has been quiet for this long. A USB adapter delivers a reply in pieces up to about
// 16 ms apart; the indicator is polled every 350 ms, so 50 ms joins every piece of one
// reply without ever joining two replies.
inline constexpr int ReceiveGapMs = 50;
// A block is handed on at once when it reaches the driver's queue size.
inline constexpr int MaxBlockBytes = 1024;

// What became of bytes handed to ComPort::send().
struct WriteOutcome {
    qint64 written = 0; // the bytes the line took
    bool lost = false;  // the port failed or closed before they were out
};
using WriteDone = std::function<void(const WriteOutcome&)>;

// How long a command may wait for the line: its write timeout is perByte * size + extra ms,
// counted from its own start. The defaults are the classic ones.
struct ComPortOptions {
    qint64 writeTimeoutPerByteMs = 250;
    qint64 writeTimeoutExtraMs = 250;
};

// The station's one serial port (8 data bits, no parity, 1 stop bit, no flow control,
// DTR and RTS on, 1024-byte queues unless the setup dialog says otherwise). Every signal is
// delivered on the thread that owns the port, which is the main thread.
class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    explicit ComPort(const ComPortOptions& options, QObject* parent = nullptr);
    ~ComPort() override;

    const LineSettings& settings() const;
    // Applies all six settings at once. On an open port the new values take effect at once;
    // a new port name closes the port and opens the new one (may throw like open()).
    void applySettings(const LineSettings& settings);

    QString portName() const { return settings().portName; }
    BaudRate baudRate() const { return settings().baudRate; }

    bool connected() const;

    // Opens the named port. afterOpen() has run when it returns. Throws StationError
    // "Unable to open com port (Error: N)" with the system's error number.
    void open();
    // Closes the port if it is open; afterClose() has run when it returns.
    void close();

    // Queues `bytes` behind what is still going out and returns at once: a far end that
    // stops reading holds nobody up. They are out once the system's output queue drained
    // past them (not when it merely took them), or, once their write timeout (250 ms per byte
    // plus 250 ms, from their own start) has passed, what is left of them is dropped and the
    // outcome counts only what left the port; then `done` runs on the owning thread
    // (it must not throw). Commands keep their order on the line, and their outcomes are told
    // in the same order, also when a `done` sends or closes. A write the system refuses is a
    // lost line: the port closes, every queued command is done as lost (before afterClose()),
    // and lineLost() follows. Throws StationError when the port is not open.
    void send(const QByteArray& bytes, WriteDone done = {});
    // Blocks until everything sent so far is out or given up, each within its own timeout.
    void finishWrites();
    // send() and finishWrites() for one command: returns the number of bytes written. Throws
    // StationError "WriteFile function failed (Error: N)" when the line failed meanwhile.
    qint64 write(const QByteArray& bytes);

    // Takes up to `count` bytes of the block announced by rxChar().
    QByteArray read(qint64 count);

    // How long the line must be quiet before a block is handed on (ReceiveGapMs unless
    // set); 0 hands on every read at once, for a reader that finds its own frame ends.
    void setReceiveGap(int ms);

    // Every byte in and out, and each open and close, goes to `recorder` (null: none).
    void setRecorder(std::shared_ptr<LineRecorder> recorder);

Q_SIGNALS:
    void afterOpen();
    void afterClose();
    // A block of `count` bytes has arrived (joined across pieces, see ReceiveGapMs).
    void rxChar(int count);
    // The device failed while open (unplugged, far end gone): the port has been closed
    // (afterClose() has run) and this carries the system's text for the failure.
    void lineLost(const QString& errorText);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The names in the order the port list shows them: by their text, without regard to case.
QStringList sortedPortNames(QStringList names);
// The system's serial port names, sorted by sortedPortNames().
QStringList systemSerialPortNames();

} // namespace kelvarin
