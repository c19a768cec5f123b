#pragma once

#include "core/TrafficLights.h"

#include <QObject>
#include <QString>
#include <functional>

namespace kelvarin {

// What became of a state command to the lights.
// Superseded: a newer state was asked for before this one left, so this one was never sent.
enum class Delivery { Sent, NotConnected, LineLost, TimedOut, Superseded };
// The short reason an HTTP answer gives for a command that did not go out whole.
QString deliveryReason(Delivery delivery);
// Told once the device has taken a command, or given up on it. Must not throw.
using DeliveryDone = std::function<void(Delivery)>;

// The device that switches the four lights, whatever its protocol. Commands are carried out
// in the order they were sent, and their outcomes are told in that order, on the main thread.
class LightController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LightController() override = default;

    // A short name for the status and the window: "classic", "modbus-coils".
    virtual QString name() const = 0;
    // Whether a command sent now can reach the device (its line or link is open).
    virtual bool ready() const = 0;
    // Sends the state of all four lights; `done` hears the outcome (NotConnected at once
    // when not ready). Sent means the command's bytes left the station (for a line, the
    // driver's output queue drained past them), not merely that they were queued.
    virtual void send(const TrafficLightState& state, DeliveryDone done) = 0;
    // Blocks, bounded, until every command sent so far is out or given up: the one wait,
    // for the all-red command before the program ends or the line closes.
    virtual void finish() = 0;

Q_SIGNALS:
    // A device on a link of its own can be reached now after it could not (at start, or
    // after a loss): it missed every command meanwhile, the all-red one of start-up too.
    void reachable();
};

} // namespace kelvarin
