#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace kelvarin {

// A light command heard on "cmd/lights":
// {"state":"0101","id":"...","time":"2026-12-18T04:20:00Z","mac":"<hex>"} (see
// CommandSignature.h for what is signed).
struct LightsCommand {
    QString state; // four characters of 0 and 1
    QString id;    // the sender's name for the command, echoed in its result
    QString time;  // when it was signed, UTC
    QString mac;   // the HMAC-SHA-256 over its canonical text
};

struct ParsedLightsCommand {
    std::optional<LightsCommand> command;
    QString id;    // what could be read of "id", for the result of a refused command
    QString error; // why the payload is no command
};
// Strict: one JSON object whose members are all strings, "state" and "id" present, no
// member named twice, no member but state, id, time and mac, a state of four 0s and 1s,
// time and mac present.
ParsedLightsCommand parseLightsCommand(const QByteArray& payload);

// The payload on "cmd/lights/result" (`topic`):
// {"id":...,"status":...,"error":"...","time":"...","mac":"..."}, signed with `key`; with no
// key the result carries neither time nor mac.
QByteArray lightsCommandResult(const QString& topic, const QString& id, int status,
                               const QString& error, const QByteArray& key, const QDateTime& now);

// What the station does with a command: carries it out through its one path for light
// writes and tells the outcome once (200, 400, 401, 409, 503 and a reason).
using LightsCommandDone = std::function<void(int status, QString error)>;
using LightsCommandHandler = std::function<void(LightsCommand, LightsCommandDone)>;

} // namespace kelvarin
