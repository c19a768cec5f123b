#pragma once

#include <memory>

namespace kelvarin {

class Station;
class StationBroker;

// Puts the station on the broker when its settings file says [Mqtt] Enabled=1: the status,
// the journal and the light commands, and the broker link's state in /api/status. Call
// after Station::start(); the broker must go before the station does (its clean stop
// publishes `online` false and logs through the station). Nothing, when MQTT is off.
std::unique_ptr<StationBroker> attachBroker(Station& station);

} // namespace kelvarin
