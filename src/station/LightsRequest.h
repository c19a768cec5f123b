#pragma once

#include "io/HttpServer.h"
#include "station/CommandOutcome.h"
#include "station/Router.h"

#include <functional>

namespace kelvarin {

class Lights;

// Carries out a light write the router (or the broker) found, on the main thread, through
// Lights; tells `done` its outcome once its keys are all carried out and every command it put
// on the line is out or given up. A command that did not go out whole ends as it would have
// had the request waited for it before going on. `now` gives what the station is at each
// moment; `refused` hears a write the lights refused (400, 409), before `done` does.
void carryOut(const LightsWrite& write, Lights& lights, const std::function<StationSnapshot()>& now,
              CommandDone done, const std::function<void(const KeyAnswer&)>& refused = {});

// The HTTP answer to a write's outcome: the classic text, or the JSON interface's with the
// lights as `s` shows them.
HttpAnswer httpAnswerOf(const CommandOutcome& outcome, LightsWrite::Door door,
                        const StationSnapshot& s);

} // namespace kelvarin
