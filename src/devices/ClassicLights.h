#pragma once

#include "devices/ByteLine.h"
#include "devices/LightController.h"

namespace kelvarin {

// The classic light board on the shared line: one state command (address 31, data 01, the
// mask of the green lights, 3F, 3F) for all four lights.
class ClassicLights : public LightController {
    Q_OBJECT
public:
    explicit ClassicLights(ByteLine& line, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("classic"); }
    bool ready() const override { return line_.isOpen(); }
    void send(const TrafficLightState& state, DeliveryDone done) override;
    void finish() override { line_.finishWrites(); }

private:
    ByteLine& line_;
};

} // namespace kelvarin
