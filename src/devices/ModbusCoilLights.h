#pragma once

#include "devices/DeviceSettings.h"
#include "devices/LightController.h"

#include <deque>

namespace kelvarin {

class ModbusLink;

// A Modbus relay board (RTU on its own port, or TCP): one "write multiple coils" request
// sets the red and green lamps of all four lights. Commands go out one at a time, in order;
// the board's answer is the outcome: an exception or a broken link is LineLost, no answer in
// TimeoutMs is TimedOut.
class ModbusCoilLights : public LightController {
    Q_OBJECT
public:
    explicit ModbusCoilLights(const LightsSettings& settings, QObject* parent = nullptr);
    ~ModbusCoilLights() override;

    QString name() const override { return QStringLiteral("modbus-coils"); }
    bool ready() const override;
    void send(const TrafficLightState& state, DeliveryDone done) override;
    void finish() override;

private:
    void startNext();
    void complete(Delivery delivery);

    struct Command {
        TrafficLightState state;
        DeliveryDone done;
    };
    LightsSettings settings_;
    ModbusLink* link_;
    std::deque<Command> queue_; // the first is on its way while inFlight_
    bool inFlight_ = false;
    quint64 sequence_ = 0; // of the request on its way
};

} // namespace kelvarin
