#pragma once

#include <QString>
#include <functional>

namespace kelvarin {

// What became of a light command, whichever door it came by (classic HTTP, the JSON
// interface, the broker): 200, or the status of its refusal or failure (400, 409, 503) with
// the reason. Each door makes its own answer of it; none of them is HTTP's.
struct CommandOutcome {
    int status = 200;
    QString text;
};

using CommandDone = std::function<void(const CommandOutcome&)>;

} // namespace kelvarin
