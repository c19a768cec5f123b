#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace kelvarin {

// One weight as a device reported it.
struct WeightReading {
    using Clock = std::chrono::steady_clock;
    // Normal: `value` is the weight. Overload and Underload are states the device reports
    // instead of a number; `value` means nothing then.
    enum class Range { Normal, Overload, Underload };

    double value = 0;
    Range range = Range::Normal;
    // The device's own stable mark, when it sends one; otherwise the station decides.
    std::optional<bool> stable;
    Clock::time_point at = Clock::now();
};

// Why a frame from the indicator, or the answer a poll was owed, was not taken as a reading.
// The classic protocol's blocks: NoCommand, ShortReply, UnknownCommand. An ASCII stream's
// frames: NoMatch (not the format's shape), BadNumber (its shape, but no number where the
// weight goes), CutFrame (the tail of a frame cut at the start, or one too long). A Modbus
// poll: Exception (the device answered with one), NoReply (none in the time-out), BadValue
// (an answer whose registers hold no usable weight or status), WrongReply (an answer of
// another function or size than the request's: the link is out of step and is connected
// again). Overload and underload are readings, never faults.
enum class FrameFault {
    NoCommand,
    ShortReply,
    UnknownCommand,
    NoMatch,
    BadNumber,
    CutFrame,
    Exception,
    NoReply,
    BadValue,
    WrongReply,
};

// The fault as the operator log says it: "no match", "no reply", ...
inline QString frameFaultText(FrameFault fault) {
    switch (fault) {
    case FrameFault::NoCommand:
        return QStringLiteral("no command");
    case FrameFault::ShortReply:
        return QStringLiteral("short reply");
    case FrameFault::UnknownCommand:
        return QStringLiteral("unknown command");
    case FrameFault::NoMatch:
        return QStringLiteral("no match");
    case FrameFault::BadNumber:
        return QStringLiteral("bad number");
    case FrameFault::CutFrame:
        return QStringLiteral("cut frame");
    case FrameFault::Exception:
        return QStringLiteral("exception");
    case FrameFault::NoReply:
        return QStringLiteral("no reply");
    case FrameFault::BadValue:
        return QStringLiteral("bad value");
    case FrameFault::WrongReply:
        return QStringLiteral("wrong reply");
    }
    return QStringLiteral("fault");
}

// A weighing indicator, whatever its protocol. A driver owns how the weight is asked for
// (a poll timer, or none for a stream) and how replies are decoded; it lives on the main
// thread and tells what it decodes by signals. A driver on a line shared with the lights
// is handed the line's bytes through bytesIn(); one with a port of its own reads it itself.
class Indicator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Indicator() override = default;

    // A short name for the status and the window: "classic", "ascii:status-comma", "modbus".
    virtual QString name() const = 0;
    // Starts or stops asking for the weight (a stream driver starts or stops listening).
    virtual void setPolling(bool on) = 0;
    virtual bool polling() const = 0;
    // Bytes that arrived on the shared line, joined into one block.
    virtual void bytesIn(const QByteArray& block) { (void)block; }

Q_SIGNALS:
    void reading(const kelvarin::WeightReading& reading);
    // A frame that did not decode, with a short cause ("short reply", "no match", ...).
    void rejected(const QString& cause);
    void pollingChanged(bool on);
    // A weight query went out to the device.
    void polled();
    // A frame was dropped, or a poll got no usable answer, and why (counted in the metrics).
    void frameFaulted(kelvarin::FrameFault fault);
    // A line for the operator log; `everyPoll` marks the lines that come with every poll
    // (a view that keeps a journal leaves them out).
    void logLine(const QString& text, bool everyPoll);
};

} // namespace kelvarin
