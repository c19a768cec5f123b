#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace kelvarin {

// A light command heard on "cmd/lights": {"state":"0101","id":"...","token":"..."}.
struct LightsCommand {
    QString state; // four characters of 0 and 1
    QString id;    // the sender's name for the command, echoed in its result
    QString token; // checked by the station against its WriteToken; may be empty
};

struct ParsedLightsCommand {
    std::optional<LightsCommand> command;
    QString id;    // what could be read of "id", for the result of a refused command
    QString error; // why the payload is no command
};
// Strict: one JSON object whose members are all strings, "state" and "id" present, no
// member named twice, no member but state, id and token, a state of four 0s and 1s.
ParsedLightsCommand parseLightsCommand(const QByteArray& payload);

// The payload on "cmd/lights/result": {"id":...,"status":...,"error":"..."}.
QByteArray lightsCommandResult(const QString& id, int status, const QString& error);

// What the station does with a command: carries it out through its one path for light
// writes and tells the outcome once (200, 400, 401, 409, 503 and a reason).
using LightsCommandDone = std::function<void(int status, QString error)>;
using LightsCommandHandler = std::function<void(LightsCommand, LightsCommandDone)>;

} // namespace kelvarin
