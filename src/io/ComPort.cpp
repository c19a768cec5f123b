#include "io/ComPort.h"

#include "core/StationError.h"
#include "io/BlockJoiner.h"
#include "io/LineRecorder.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// ---- Platform: error numbers and the system's port list --------------------------------
//
// Port names need no lookup of our own: QSerialPort opens "ttyS0" as /dev/ttyS0 and a full
// path as given on Linux, and "COM1" as \\.\COM1 on Windows.

#ifdef Q_OS_WIN

void clearSystemError() {
    ::SetLastError(0);
}

int systemErrorNumber() {
    return int(::GetLastError());
}

// Stands in when the system left no number behind.
int fallbackErrorNumber(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ERROR_FILE_NOT_FOUND;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        return ERROR_ACCESS_DENIED;
    case QSerialPort::ResourceError:
        return ERROR_DEVICE_NOT_CONNECTED;
    case QSerialPort::UnsupportedOperationError:
        return ERROR_INVALID_PARAMETER;
    case QSerialPort::TimeoutError:
        return ERROR_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The data of every value under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM ("COM1", ...). The value
// names there are device paths full of backslashes, which QSettings cannot read.
QStringList listSystemPorts() {
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof(data);
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                        reinterpret_cast<LPBYTE>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        names.append(QString::fromWCharArray(data, int(dataBytes / sizeof(wchar_t)))
                         .section(QChar(0), 0, 0));
    }
    ::RegCloseKey(key);
    return names;
}

// Overlapped writes take every byte at once; they count as queued until Qt saw them written.
qint64 handToDriver(QSerialPort& port, const char* bytes, qint64 size) {
    return port.write(bytes, size);
}

qint64 bytesQueuedInDriver(QSerialPort& port) {
    return port.bytesToWrite();
}

void dropDriverQueue(QSerialPort& port) {
    port.clear(QSerialPort::Output);
}

void waitForLine(QSerialPort& port, int ms) {
    port.waitForBytesWritten(ms);
}

#else

void clearSystemError() {
    errno = 0;
}

int systemErrorNumber() {
    return errno;
}

int fallbackErrorNumber(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::ResourceError:
        return EIO;
    case QSerialPort::UnsupportedOperationError:
        return EINVAL;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    default:
        return EIO;
    }
}

// Hands the driver what it takes now, straight to the descriptor: the bytes it took, or -1
// when the system refused the write (errno tells why). Qt's own write buffer is never used,
// since clearing it also flushes the driver's queue, bytes of commands already done too.
// A held line (flow control, a full buffer) takes nothing: EAGAIN is no fault.
qint64 handToDriver(QSerialPort& port, const char* bytes, qint64 size) {
    for (;;) {
        const ssize_t n = ::write(int(port.handle()), bytes, size_t(size));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

// What the driver took but has not yet put on the wire; a flush of the output drops it. A
// pseudo-terminal tells 0 here: what it took sits in the far end's buffer, where no flush of
// ours may reach it.
qint64 bytesQueuedInDriver(QSerialPort& port) {
    int queued = 0;
    if (::ioctl(int(port.handle()), TIOCOUTQ, &queued) != 0)
        return 0;
    return std::max(0, queued);
}

// Drops what the driver still holds for the wire.
void dropDriverQueue(QSerialPort& port) {
    ::tcflush(int(port.handle()), TCOFLUSH);
}

// A short pause in a blocking wait for the line: a draining queue has no event to wait on.
void waitForLine(QSerialPort&, int ms) {
    ::usleep(useconds_t(ms) * 1000);
}

// Full paths (/dev/ttyS0, /dev/ttyUSB0) rather than bare names: the operator sees and types
// the same text the port is opened with, and it also reaches devices outside /dev itself.
QStringList listSystemPorts() {
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names.append(info.systemLocation());
    return names;
}

#endif

// ---- Line settings ---------------------------------------------------------------------

QSerialPort::DataBits lineDataBits(DataBits bits) {
    switch (bits) {
    case DataBits::Five:
        return QSerialPort::Data5;
    case DataBits::Six:
        return QSerialPort::Data6;
    case DataBits::Seven:
        return QSerialPort::Data7;
    case DataBits::Eight:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::StopBits lineStopBits(StopBits bits) {
    switch (bits) {
    case StopBits::OneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case StopBits::Two:
        return QSerialPort::TwoStop;
    case StopBits::One:
        break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::Parity lineParity(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Mark:
        return QSerialPort::MarkParity;
    case Parity::Space:
        return QSerialPort::SpaceParity;
    case Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

// "Custom" flow control has no counterpart in QSerialPort; the line then runs without any.
QSerialPort::FlowControl lineFlowControl(FlowControl flow) {
    switch (flow) {
    case FlowControl::Hardware:
        return QSerialPort::HardwareControl;
    case FlowControl::Software:
        return QSerialPort::SoftwareControl;
    case FlowControl::None:
    case FlowControl::Custom:
        break;
    }
    return QSerialPort::NoFlowControl;
}

// What a lost line is reported as. Qt's own text for the error often carries a stale errno
// text ("Inappropriate ioctl for device") after a failed read, so the kind speaks instead.
QString lossText(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ReadError:
        return QStringLiteral("Error reading from device");
    case QSerialPort::WriteError:
        return QStringLiteral("Error writing to device");
    case QSerialPort::ResourceError:
        return QStringLiteral("Device disappeared from the system");
    case QSerialPort::PermissionError:
        return QStringLiteral("Permission denied");
    default:
        return QStringLiteral("Com port failure");
    }
}

constexpr qint64 ReadBufferBytes = 1024;

// How often a command on its way is looked at (handing the driver the rest, reading its
// queue): at first often, as a healthy line drains a command within milliseconds, then less
// and less often while nothing moves.
constexpr int FirstLookMs = 1;
constexpr int LongestLookMs = 32;

} // namespace

struct ComPort::Private {
    Private(ComPort* owner, const ComPortOptions& options)
        : q(owner), options(options), joiner(MaxBlockBytes) {}

    ComPort* q;
    ComPortOptions options;
    LineSettings settings;
    QSerialPort port;
    QTimer gapTimer;
    BlockJoiner joiner;
    QList<QByteArray> ready; // blocks waiting to be announced
    QByteArray current;      // the announced block, handed out by read()

    // Commands to the line, oldest first. Only the first is handed to the driver (while
    // `headOnWay`), and the next only once the driver's queue drained past it, so that its
    // end and its timeout are its own and the driver's queue never holds a command told done.
    struct Outgoing {
        QByteArray bytes;
        WriteDone done;
    };
    std::deque<Outgoing> outgoing;
    struct Outcome {
        WriteDone done;
        WriteOutcome outcome;
    };
    std::deque<Outcome> outcomes; // done, not yet told
    bool headOnWay = false;
    qint64 headHanded = 0; // bytes of the first command the driver took
    qint64 lastQueued = 0; // the driver's queue at the last look
    QDeadlineTimer headDeadline;
    QTimer writeTimer;
    QTimer lookTimer;

    int quietErrors = 0; // > 0 while we close or configure: errors then are not a lost line
    int writing = 0;     // > 0 while finishWrites() waits
    bool delivering = false;
    bool deliveryQueued = false;
    int lastErrorNumber = 0;
    std::shared_ptr<LineRecorder> recorder;

    void record(LineRecord::Kind kind, const QByteArray& bytes = {}) {
        if (recorder)
            recorder->record(settings.portName, kind, bytes);
    }

    bool applyLineSettings() {
        bool ok = port.setBaudRate(baudRateValue(settings.baudRate));
        ok = port.setDataBits(lineDataBits(settings.dataBits)) && ok;
        ok = port.setParity(lineParity(settings.parity)) && ok;
        ok = port.setStopBits(lineStopBits(settings.stopBits)) && ok;
        ok = port.setFlowControl(lineFlowControl(settings.flowControl)) && ok;
        return ok;
    }

    // The system's number for the failure just seen; `error` stands in when it left none.
    int errorNumber(int observed, QSerialPort::SerialPortError error) const {
        if (observed != 0)
            return observed;
        if (lastErrorNumber != 0)
            return lastErrorNumber;
        return fallbackErrorNumber(error);
    }

    void onReadyRead() {
        const QByteArray bytes = port.readAll();
        if (bytes.isEmpty())
            return;
        record(LineRecord::Kind::In, bytes);
        ready.append(joiner.feed(bytes));
        if (gapTimer.interval() == 0 && joiner.hasPending())
            ready.append(joiner.take());
        if (joiner.hasPending())
            gapTimer.start();
        else
            gapTimer.stop();
        deliver();
    }

    void onGap() {
        if (joiner.hasPending())
            ready.append(joiner.take());
        deliver();
    }

    // Starts the first queued command unless one is on its way: on a line that moves, a
    // command is out (and its outcome told) before send() returns, as the event loop would
    // otherwise delay it.
    void startNext() {
        while (!headOnWay && !outgoing.empty() && port.isOpen()) {
            const qint64 size = outgoing.front().bytes.size();
            headOnWay = true;
            headHanded = 0;
            lastQueued = 0;
            const qint64 timeoutMs =
                options.writeTimeoutPerByteMs * size + options.writeTimeoutExtraMs;
            headDeadline = QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
            writeTimer.start(int(timeoutMs));
            lookTimer.setInterval(FirstLookMs);
            advance();
        }
    }

    // Hands the driver what it takes of the first command, and tells the command done once
    // the driver holds none of it; else looks again soon.
    void advance() {
        if (!headOnWay || !port.isOpen())
            return;
        const QByteArray& bytes = outgoing.front().bytes;
        bool moved = false;
        if (headHanded < bytes.size()) {
            lastErrorNumber = 0;
            clearSystemError();
            const qint64 taken =
                handToDriver(port, bytes.constData() + headHanded, bytes.size() - headHanded);
            if (taken < 0) {
                const int number = errorNumber(systemErrorNumber(), port.error());
                loseLine(QStringLiteral("WriteFile function failed (Error: %1)").arg(number));
                return;
            }
            if (taken > 0) {
                record(LineRecord::Kind::Out, bytes.mid(headHanded, taken));
                headHanded += taken;
                moved = true;
            }
        }
        if (headHanded == bytes.size()) {
            const qint64 queued = bytesQueuedInDriver(port);
            if (queued == 0) {
                finishHead(bytes.size());
                return;
            }
            moved = moved || queued != lastQueued;
            lastQueued = queued;
        }
        lookTimer.setInterval(moved ? FirstLookMs
                                    : std::min(LongestLookMs, lookTimer.interval() * 2));
        lookTimer.start();
    }

    // The first command's time is up: what the driver still holds of it (the driver's queue
    // holds nothing else) is dropped, and with what it never took does not count as written.
    void onWriteTimeout() {
        if (!headOnWay)
            return;
        const qint64 queued = headHanded > 0 ? bytesQueuedInDriver(port) : 0;
        if (queued > 0)
            dropDriverQueue(port);
        port.clearError();
        finishHead(std::max<qint64>(0, headHanded - queued));
    }

    // The next command goes out before this one's outcome is told, so that nothing waits
    // on whoever listens. Outcomes wait in their own queue and are told from it in order:
    // the next command may be done (and told) inside startNext(), or a listener may send or
    // close, and still no outcome overtakes an older one.
    void finishHead(qint64 written) {
        writeTimer.stop();
        lookTimer.stop();
        Outgoing head = std::move(outgoing.front());
        outgoing.pop_front();
        headOnWay = false;
        outcomes.push_back({std::move(head.done), {written, false}});
        startNext();
        tellOutcomes();
    }

    // The port has closed: whatever was queued will never go out; told before afterClose().
    void dropOutgoing() {
        writeTimer.stop();
        lookTimer.stop();
        headOnWay = false;
        for (Outgoing& command : outgoing)
            outcomes.push_back({std::move(command.done), {0, true}});
        outgoing.clear();
        tellOutcomes();
    }

    // Oldest first. A listener that causes further outcomes (a send, a close) has them told
    // by the inner call, after its own and before it returns.
    void tellOutcomes() {
        while (!outcomes.empty()) {
            Outcome next = std::move(outcomes.front());
            outcomes.pop_front();
            if (next.done)
                next.done(next.outcome);
        }
    }

    // The device failed while open. Qt may go on raising errors in a tight loop, so the
    // port closes at the first one; that also makes this the only report of the loss.
    void loseLine(const QString& text) {
        q->close();
        QMetaObject::invokeMethod(
            q, [owner = q, text] { Q_EMIT owner->lineLost(text); }, Qt::QueuedConnection);
    }

    // Announces the waiting blocks. Never from inside finishWrites(): the data that
    // QSerialPort reads while it waits for the output is announced from the event loop
    // afterwards.
    void deliver() {
        if (ready.isEmpty() || delivering)
            return; // a running delivery picks the new blocks up
        if (writing > 0) {
            if (!deliveryQueued) {
                deliveryQueued = true;
                QMetaObject::invokeMethod(
                    q,
                    [this] {
                        deliveryQueued = false;
                        deliver();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        delivering = true;
        while (!ready.isEmpty()) {
            current = ready.takeFirst();
            Q_EMIT q->rxChar(int(current.size()));
        }
        delivering = false;
    }

    void onError(QSerialPort::SerialPortError error) {
        // Pseudo-terminals refuse DTR and RTS; an expired wait for output is not a fault.
        if (error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError ||
            error == QSerialPort::TimeoutError)
            return;
        lastErrorNumber = errorNumber(systemErrorNumber(), error);
        if (!port.isOpen() || quietErrors > 0)
            return;
        loseLine(lossText(error));
    }
};

ComPort::ComPort(QObject* parent) : ComPort(ComPortOptions{}, parent) {}

ComPort::ComPort(const ComPortOptions& options, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, options)) {
    d->port.setReadBufferSize(ReadBufferBytes);
    d->gapTimer.setSingleShot(true);
    d->gapTimer.setTimerType(Qt::PreciseTimer);
    d->gapTimer.setInterval(ReceiveGapMs);
    connect(&d->gapTimer, &QTimer::timeout, this, [this] { d->onGap(); });
    d->writeTimer.setSingleShot(true);
    d->writeTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->writeTimer, &QTimer::timeout, this, [this] { d->onWriteTimeout(); });
    d->lookTimer.setSingleShot(true);
    d->lookTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->lookTimer, &QTimer::timeout, this, [this] { d->advance(); });
    connect(&d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(&d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { d->onError(error); });
}

ComPort::~ComPort() {
    // Closed without afterClose() or outcomes: whoever listens may already be half gone.
    QObject::disconnect(&d->port, nullptr, this, nullptr);
    d->outgoing.clear();
    d->outcomes.clear();
    if (d->port.isOpen())
        d->port.close();
}

const LineSettings& ComPort::settings() const {
    return d->settings;
}

void ComPort::applySettings(const LineSettings& settings) {
    const bool reopen = d->port.isOpen() && settings.portName != d->settings.portName;
    d->settings = settings;
    if (reopen) {
        close();
        open();
        return;
    }
    if (!d->port.isOpen())
        return;
    ++d->quietErrors;
    d->lastErrorNumber = 0;
    clearSystemError();
    const bool ok = d->applyLineSettings();
    const int observed = systemErrorNumber();
    --d->quietErrors;
    if (!ok) {
        const int number = d->errorNumber(observed, d->port.error());
        d->port.clearError();
        throw StationError(
            QStringLiteral("Unable to apply com port settings (Error: %1)").arg(number));
    }
    d->port.clearError();
}

bool ComPort::connected() const {
    return d->port.isOpen();
}

void ComPort::open() {
    if (d->port.isOpen())
        return;
    d->port.setPortName(d->settings.portName);
    d->applyLineSettings(); // stored only: the port applies them while it opens
    d->lastErrorNumber = 0;
    clearSystemError();
    if (!d->port.open(QIODevice::ReadWrite)) {
        // errno means something only right here, straight after the failed open.
        const int observed = systemErrorNumber();
        const int number = d->errorNumber(observed, d->port.error());
        d->port.clearError();
        throw StationError(QStringLiteral("Unable to open com port (Error: %1)").arg(number));
    }
    ++d->quietErrors;
    d->port.setDataTerminalReady(true);
    d->port.setRequestToSend(true); // refused under hardware flow control: the driver drives it
    --d->quietErrors;
    d->port.clearError();
    d->record(LineRecord::Kind::Open);
    Q_EMIT afterOpen();
}

void ComPort::close() {
    if (!d->port.isOpen())
        return;
    ++d->quietErrors;
    d->port.close();
    --d->quietErrors;
    d->port.clearError();
    d->gapTimer.stop();
    d->joiner.clear();
    d->ready.clear();
    d->current.clear();
    d->dropOutgoing();
    d->record(LineRecord::Kind::Close);
    Q_EMIT afterClose();
}

void ComPort::send(const QByteArray& bytes, WriteDone done) {
    if (!d->port.isOpen())
        throw StationError(QStringLiteral("Unable to write: the com port is not open"));
    if (bytes.isEmpty()) {
        if (done)
            done({0, false});
        return;
    }
    d->outgoing.push_back({bytes, std::move(done)});
    d->startNext();
}

void ComPort::finishWrites() {
    ++d->writing;
    while (d->port.isOpen() && d->headOnWay) {
        if (d->headDeadline.hasExpired()) {
            d->onWriteTimeout();
            continue;
        }
        d->advance();
        if (d->port.isOpen() && d->headOnWay)
            waitForLine(d->port, 1);
    }
    --d->writing;
}

qint64 ComPort::write(const QByteArray& bytes) {
    std::optional<WriteOutcome> outcome;
    send(bytes, [&outcome](const WriteOutcome& o) { outcome = o; });
    finishWrites();
    if (!outcome || outcome->lost)
        throw StationError(
            QStringLiteral("WriteFile function failed (Error: %1)").arg(d->lastErrorNumber));
    return outcome->written;
}

QByteArray ComPort::read(qint64 count) {
    if (count <= 0)
        return {};
    QByteArray bytes = d->current.left(count);
    d->current.remove(0, bytes.size());
    return bytes;
}

void ComPort::setReceiveGap(int ms) {
    d->gapTimer.setInterval(std::max(0, ms));
}

void ComPort::setRecorder(std::shared_ptr<LineRecorder> recorder) {
    d->recorder = std::move(recorder);
}

QStringList sortedPortNames(QStringList names) {
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList systemSerialPortNames() {
    return sortedPortNames(listSystemPorts());
}

} // namespace kelvarin
