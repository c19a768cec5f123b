#pragma once

#include "devices/DeviceSettings.h"
#include "devices/Indicator.h"
#include "devices/RejectReport.h"

#include <QModbusDataUnit>
#include <QTimer>

class QModbusReply;

namespace kelvarin {

class ModbusLink;

// A Modbus indicator (RTU on its own port, or TCP): every PollMs it reads the weight
// registers, then the status register when there is one, and tells one reading. A poll
// that times out or meets an exception tells nothing (the weight goes stale, never wrong);
// its cause goes to rejected(), at most once a minute, and its fault to frameFaulted().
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
    void read(const QModbusDataUnit& unit, std::function<void(const QModbusDataUnit&)> next);
    void weightRead(const QModbusDataUnit& unit);
    // An answer that gave no reading: counted by its fault, and reported.
    void refuse(FrameFault fault, const QString& cause);
    // A failure for the log, at most a line a minute (a link down, a request refused).
    void report(const QString& cause);

    IndicatorSettings settings_;
    ModbusLink* link_;
    QTimer timer_;
    RejectReport report_;
    bool polling_ = false;
    bool busy_ = false; // a poll is out: the next tick waits for it
    WeightReading pending_;
};

} // namespace kelvarin
