#pragma once

// The one router: what a request is answered with, or the light write it asks for, from a
// snapshot of the station. It serves the classic keys and the interface under /api/ alike,
// and is pure, so that it runs on the I/O thread for reads and on the main thread for writes.

#include "core/HttpKeys.h"
#include "io/HttpServer.h"
#include "station/StationSnapshot.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace kelvarin {

// A request that would change the lights and passed the access rules; the main thread
// carries it out through Lights. The broker's light commands take the same path.
struct LightsWrite {
    enum class Door { ClassicKeys, Api, Broker };
    Door door = Door::ClassicKeys;
    QString state;      // Api: the state asked for, already checked ("0101"); Broker: as sent
    QStringList params; // ClassicKeys: the request's keys, carried out in their order
    QString source; // who asked, for the journal: "http <address>", "api <address>", "mqtt <id>"
};

// A weighing to register (POST /api/weighings) that passed the access rules and whose body
// is sound; the main thread registers it (WeighingRegistrar).
struct WeighingWrite {
    QString ref;
    QString vehicle;
    int waitMs = 0;
    QString source; // "api <address>"
};

// A switch of the automatic light sequence (PUT /api/sequence) that passed the write rules.
struct SequenceWrite {
    bool automatic = false;
    QString source; // "api <address>"
};

// A write refused before it started, for its trace (the journal, the log) on the main thread.
struct RefusedWrite {
    QString source;          // as LightsWrite's
    QString cause;           // "403 cross-site", "401 wrong token", "400 ambiguous" …
    bool tokenWrong = false; // a wrong token: counts against the address
};

struct Routed {
    HttpAnswer answer;                                    // when there is no write
    std::optional<LightsWrite> write;                     // carried out on the main thread
    std::optional<RefusedWrite> refused;                  // the answer refuses a write
    std::optional<WeighingWrite> weighing = std::nullopt; // registered on the main thread
    std::optional<SequenceWrite> sequence = std::nullopt; // switched on the main thread

    // Whether the main thread must see it: a write, permitted or not.
    bool forMainThread() const { return write || weighing || sequence || refused; }
};

// A browser's request naming a host the station does not know is answered 421 on every path,
// whatever its method. A classic path's request with a method other than GET, HEAD and POST
// gets the classic empty 200 and never writes.
// A write (SetTrafficState, PUT /api/lights) passes, in this order: not HEAD; the browser
// rules (BrowserRules); the address and the token (WriteAccess); no ambiguity (the state
// given twice with different values, in any letter case, in the query and the body alike;
// a JSON name given twice); then the body's checks.
Routed route(const HttpRequestInfo& request, const StationSnapshot& s,
             StationSnapshot::Clock::time_point now);

// One HTTP path beyond the classic keys: the methods it takes, the one that writes, the
// metrics' path group it is counted under, and its handler (called once the method is one
// the path takes).
struct Route {
    enum class Match { Exact, Prefix };
    using Handler = Routed (*)(const HttpRequestInfo& request, const StationSnapshot& s,
                               StationSnapshot::Clock::time_point now);
    std::string_view path;
    Match match = Match::Exact;
    std::string_view methods;     // as Allow names them ("GET, HEAD"); empty: every method
    std::string_view writeMethod; // the method that writes ("PUT"); empty: the path only reads
    std::string_view group;       // "api", "events", "health", "metrics", "panel"
    Handler handle = nullptr;
};

// The table, first match wins.
std::span<const Route> routeTable();
// The row a path falls under; none for a path of the classic keys.
const Route* findRoute(std::string_view path);
const Route* findRoute(QStringView path);

// Whether a request of this method on the route's path is a write (the method as sent).
bool isWrite(const Route& route, QStringView method);

// "/api", "/api/…", "/panel" and "/metrics": the paths of the table; every other path keeps
// the classic keys.
bool isApiPath(QStringView path);

// The classic keys in their order: GetWeight and GetTrafficState from what `now()` gives at
// each key, SetTrafficState through `setTraffic`.
KeyAnswer answerClassicKeys(const QStringList& params, const std::function<StationSnapshot()>& now,
                            const std::function<KeyAnswer(QStringView)>& setTraffic);

} // namespace kelvarin
