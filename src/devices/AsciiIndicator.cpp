/*
 * Turns a scale's lines of text into weight readings. Bytes arrive from a serial port the object
 * opens itself or from a shared line through bytesIn(); the splitter cuts them into frames, the
 * configured format decodes each, and the result leaves as a reading or goes to refuse().
 * Everything hangs on polling_: while it is off, incoming bytes are dropped and a lost port is not
 * reopened.
 */
#include "devices/AsciiIndicator.h"

#include "core/StationError.h"

namespace kelvarin {

AsciiIndicator::AsciiIndicator(AsciiIndicatorOptions options, QObject* parent)
    : Indicator(parent), options_(std::move(options)), report_(options_.reportPeriod) {
    pollTimer_.setInterval(options_.pollMs);
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &AsciiIndicator::poll);
    reopenTimer_.setSingleShot(true);
    reopenTimer_.setInterval(options_.reopenMs);
    connect(&reopenTimer_, &QTimer::timeout, this, &AsciiIndicator::openOwnPort);
    if (options_.port) {
        port_ = std::make_unique<ComPort>();
        port_->applySettings(*options_.port);
        port_->setReceiveGap(0); // frames end at CR or LF: no need to wait for a quiet line
        port_->setRecorder(options_.recorder);
        connect(port_.get(), &ComPort::rxChar, this,
                [this](int count) { bytesIn(port_->read(count)); });
        connect(port_.get(), &ComPort::lineLost, this, [this](const QString& text) {
            report(QStringLiteral("%1: %2").arg(port_->portName(), text));
            // Bytes from before the loss must not join those that come after the reopening.
            splitter_.reset();
            if (polling_)
                reopenTimer_.start();
        });
    }
}

AsciiIndicator::~AsciiIndicator() = default;

void AsciiIndicator::setPolling(bool on) {
    if (on == polling_)
        return;
    // Set before the port opens or closes: bytesIn() and the lineLost handler both look at it.
    polling_ = on;
    splitter_.reset();
    if (on) {
        if (port_)
            openOwnPort();
        if (!options_.poll.isEmpty()) {
            pollTimer_.start();
            // The timer's first tick is pollMs away, so the first poll goes out now.
            poll();
        }
    } else {
        pollTimer_.stop();
        // A pending retry would open the port again after polling went off.
        reopenTimer_.stop();
        if (port_)
            port_->close();
    }
    Q_EMIT pollingChanged(on);
}

void AsciiIndicator::openOwnPort() {
    try {
        port_->open();
    } catch (const StationError& error) {
        report(QStringLiteral("%1: %2").arg(port_->portName(), error.text()));
        reopenTimer_.start();
    }
}

void AsciiIndicator::poll() {
    // Nothing half-read: the reply to this poll starts a frame.
    splitter_.startClean();
    if (port_) {
        // A tick with the port down sends nothing and emits no polled().
        if (!port_->connected())
            return;
        port_->send(options_.poll);
    } else if (options_.sendToLine) {
        options_.sendToLine(options_.poll);
    } else {
        return;
    }
    Q_EMIT polled();
}

void AsciiIndicator::bytesIn(const QByteArray& block) {
    if (!polling_)
        return;
    const auto result = splitter_.feed(block);
    for (int i = 0; i < result.dropped; ++i)
        refuse(FrameFault::CutFrame);
    for (const QByteArray& frame : result.frames) {
        auto decoded = options_.format.decode(frame);
        if (const auto* fault = std::get_if<FrameFault>(&decoded)) {
            refuse(*fault);
            continue;
        }
        WeightReading r = std::get<WeightReading>(decoded);
        r.at = WeightReading::Clock::now();
        Q_EMIT reading(r);
    }
}

// Each bad frame emits frameFaulted(); its text goes through report_, which may hold the line
// back.
void AsciiIndicator::refuse(FrameFault fault) {
    Q_EMIT frameFaulted(fault);
    report(frameFaultText(fault));
}

void AsciiIndicator::report(const QString& cause) {
    if (const auto line = report_.refuse(cause))
        Q_EMIT rejected(*line);
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_AsciiIndicator.cpp"
