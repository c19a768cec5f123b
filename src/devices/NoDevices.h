#pragma once

#include "devices/Indicator.h"
#include "devices/LightController.h"

namespace kelvarin {

// The devices of settings that were refused: no weight is ever read and no light command
// goes out, so nothing the station shows or answers comes from a device it guessed.
class NoIndicator : public Indicator {
public:
    using Indicator::Indicator;

    QString name() const override { return QStringLiteral("none"); }
    void setPolling(bool on) override {
        if (on == polling_)
            return;
        polling_ = on;
        Q_EMIT pollingChanged(on);
    }
    bool polling() const override { return polling_; }

private:
    bool polling_ = false;
};

class NoLights : public LightController {
public:
    using LightController::LightController;

    QString name() const override { return QStringLiteral("none"); }
    bool ready() const override { return false; }
    void send(const TrafficLightState&, DeliveryDone done) override {
        if (done)
            done(Delivery::NotConnected);
    }
    void finish() override {}
};

} // namespace kelvarin
