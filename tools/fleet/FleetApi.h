#pragma once

// The office program's HTTP interface: the page at /fleet, the stations under /api/fleet,
// their live events, and the light command. Pure: it answers from the board, or names the
// command to send; the service sends it and answers later.

#include "FleetBoard.h"
#include "io/BrowserRules.h"
#include "io/HttpJson.h"
#include "io/HttpServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kelvarin::fleet {

// One station as /api/fleet and its events give it.
QByteArray stationJson(const StationState& s);
// {"stations":[...],"eventId":N,"broker":{"connected":...},"staleAfterS":N,"allow":[...],
//  "outside":N}
QByteArray fleetJson(const FleetBoard& board, std::uint64_t eventId, bool brokerConnected,
                     const QStringList& allow = {}, qint64 outside = 0);

// The JSON answer and error both programs make (io/HttpJson.h).
using kelvarin::errorAnswer;
using kelvarin::jsonAnswer;

// What the office program's interface tells the HTTP server: every path takes every method
// (it has no classic keys), the server's own refusals are JSON errors, and the page names
// the last event it has seen as the "lastEventId" parameter.
HttpServerOptions fleetHttpOptions();

// A light command that passed every check.
struct LightsCommand {
    StationId id;
    QString state; // four characters of 0 and 1
};

// A search of a station's weighings that passed every check.
struct WeighingSearch {
    StationId id;
    QString query; // the "q" parameter, empty when none
};

struct FleetRouted {
    HttpAnswer answer;
    std::optional<LightsCommand> command; // when set, the answer comes with the result
    QString refused{}; // a light command refused by the rules: its cause, for the log
    std::optional<WeighingSearch> search{}; // when set, the service answers from its copy
};

struct ApiContext {
    const FleetBoard& board;
    QString writeToken;
    std::uint64_t eventId = 0;
    bool brokerConnected = false;
    BrowserRules browser = {}; // none: a browser reaches the program by address or localhost
    QStringList allow = {};    // [Stations] Allow as patterns
    qint64 outside = 0;        // messages of stations outside it
};

// A browser's request naming a host the rules do not allow is answered 421 on every path but
// a light command's; then the paths the I/O thread answers by itself (the page and the event
// stream); nothing for the others, which need the board (or log a refused light command).
std::optional<HttpAnswer> answerWithoutBoard(const HttpRequestInfo& request,
                                             const BrowserRules& browser);
// A light command passes, in this order: the browser's Host, PUT, the browser rules of a
// write (a browser's only from the office page), the token, then the station and the body.
FleetRouted route(const HttpRequestInfo& request, const ApiContext& context);

// The answer to a command from the station's result ({"id","status","error"}): the
// station's own status code and its result as it published it; 502 when the result is no
// such object.
HttpAnswer resultAnswer(const QByteArray& result);

} // namespace kelvarin::fleet
