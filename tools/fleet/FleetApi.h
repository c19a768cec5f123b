#pragma once

// The office program's HTTP interface: the page at /fleet, the stations under /api/fleet,
// their live events, and the light command. Pure: it answers from the board, or names the
// command to send; the service sends it and answers later.

#include "FleetBoard.h"
#include "io/HttpServer.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvarin::fleet {

// One station as /api/fleet and its events give it.
QByteArray stationJson(const StationState& s);
// {"stations":[...],"eventId":N,"broker":{"connected":...},"staleAfterS":N}
QByteArray fleetJson(const FleetBoard& board, std::uint64_t eventId, bool brokerConnected);

HttpAnswer jsonAnswer(int status, const QByteArray& body);
HttpAnswer errorAnswer(int status, const QString& text);

// What the office program's interface tells the HTTP server: the page and the paths under
// /api/ take every method, the server's own refusals there are JSON errors, and the page
// names the last event it has seen as the "lastEventId" parameter.
HttpServerOptions fleetHttpOptions();

// A light command that passed every check.
struct LightsCommand {
    StationId id;
    QString state; // four characters of 0 and 1
    QString token; // the one presented, passed on to the station (empty when none)
};

struct FleetRouted {
    HttpAnswer answer;
    std::optional<LightsCommand> command; // when set, the answer comes with the result
};

struct ApiContext {
    const FleetBoard& board;
    QString writeToken;
    std::uint64_t eventId = 0;
    bool brokerConnected = false;
};

// Paths the I/O thread answers by itself (the page and the event stream); nothing for
// the others, which need the board.
std::optional<HttpAnswer> answerWithoutBoard(const HttpRequestInfo& request);
FleetRouted route(const HttpRequestInfo& request, const ApiContext& context);

// The answer to a command from the station's result ({"id","status","error"}): the
// station's own status code and its result as it published it; 502 when the result is no
// such object.
HttpAnswer resultAnswer(const QByteArray& result);

} // namespace kelvarin::fleet
