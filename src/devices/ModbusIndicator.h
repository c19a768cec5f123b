#pragma once

#include "devices/DeviceSettings.h"
#include "devices/Indicator.h"
#include "devices/RejectReport.h"

#include <QModbusDataUnit>
#include <QTimer>

class QModbusReply;

namespace kelvarin {

class ModbusLink;
class ModbusTcpClient;
struct RegisterAnswer;

// A Modbus indicator (RTU on its own port, or TCP): every PollMs it reads the weight
// registers, then the status register when there is one, and tells one reading. A poll
// that times out or meets an exception tells nothing (the weight goes stale, never wrong);
// its cause goes to rejected(), at most once a minute, and its fault to frameFaulted().
// Every answer must be of the request's function and size; one that is not, and on TCP a
// request left unanswered or a broken frame (garbage in the stream), means the link is out of
// step: it is closed and connected again, so that polling resumes at once. RTU goes through
// Qt's client; TCP through ModbusTcpClient, which also checks each reply's unit.
class ModbusIndicator : public Indicator {
    Q_OBJECT
public:
    explicit ModbusIndicator(const IndicatorSettings& settings, QObject* parent = nullptr,
                             RejectReport::Clock::duration reportPeriod = std::chrono::minutes(1));
    ~ModbusIndicator() override;

    QString name() const override { return QStringLiteral("modbus"); }
    void setPolling(bool on) override;
    bool polling() const override { return polling_; }
    qint64 rejectedCount() const { return report_.total(); }

private:
    void poll();
    using Next = std::function<void(const QList<quint16>&)>;
    // Reads `count` registers from `address`, then goes on with `next`.
    void read(quint16 address, quint16 count, Next next);
    void readRtu(const QModbusDataUnit& unit, Next next);
    void readTcp(quint16 address, quint16 count, Next next);
    void tcpAnswered(const RegisterAnswer& answer, const Next& next);
    void weightRead(const QList<quint16>& values);
    // An answer that gave no reading: counted by its fault, and reported.
    void refuse(FrameFault fault, const QString& cause);
    // The request out now got no answer in time, or one out of step with it.
    void outOfStep(FrameFault fault, const QString& cause);
    // A failure for the log, at most a line a minute (a link down, a request refused).
    void report(const QString& cause);

    IndicatorSettings settings_;
    ModbusLink* link_ = nullptr;     // RTU
    ModbusTcpClient* tcp_ = nullptr; // TCP
    QTimer timer_;
    RejectReport report_;
    bool polling_ = false;
    bool busy_ = false;   // a poll is out: the next tick waits for it
    quint64 request_ = 0; // the request out now; answers of earlier ones are dropped
    // The client's own time-out stops once a reply's header names a length that never
    // arrives; this one runs regardless.
    QTimer deadline_;
    WeightReading pending_;
};

} // namespace kelvarin
