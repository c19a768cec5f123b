#pragma once

#include "io/HttpServer.h"
#include "station/Router.h"

#include <functional>

namespace kelvarin {

class Lights;

// Carries out a light write the router found, on the main thread, through Lights; answers
// through `reply` once its keys are all carried out and every command it put on the line is
// out or given up. A command that did not go out whole answers as it would have had the
// request waited for it before going on. `now` gives what the station is at each moment;
// `refused` hears a write the lights refused (400, 409), before the answer leaves.
void carryOut(const LightsWrite& write, Lights& lights, const std::function<StationSnapshot()>& now,
              const HttpReply& reply, const std::function<void(const KeyAnswer&)>& refused = {});

} // namespace kelvarin
