/*
 * Sends the state of all the lights as one command on the shared line and turns the write's
 * outcome into a Delivery.
 */
#include "devices/ClassicLights.h"

namespace kelvarin {

ClassicLights::ClassicLights(ByteLine& line, QObject* parent)
    : LightController(parent), line_(line) {}

void ClassicLights::send(const TrafficLightState& state, DeliveryDone done) {
    const QByteArray command = lightStateCommand(LightMask(state));
    // A write of fewer bytes than the command counts as timed out.
    const bool queued = line_.send(command, [size = command.size(), done](const WriteOutcome& o) {
        if (done)
            done(o.lost              ? Delivery::LineLost
                 : o.written == size ? Delivery::Sent
                                     : Delivery::TimedOut);
    });
    if (!queued && done)
        done(Delivery::NotConnected);
}

} // namespace kelvarin
