#pragma once

// The JSON interface under /api/ and the page at /panel: what each request is answered
// with, from a snapshot of the station. Pure: the station calls it on the I/O thread for
// reads and on the main thread for the one write.

#include "io/HttpServer.h"
#include "station/StationSnapshot.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kelvarin::api {

using Clock = StationSnapshot::Clock;

// "/api", "/api/…", "/panel" and "/metrics": the paths this interface answers; every other
// path keeps the classic keys.
bool isApiPath(QStringView path);

// The JSON objects, each on one line (they are also the data of the events).
QByteArray weightJson(const StationSnapshot& s, Clock::time_point now);
QByteArray lightsJson(const StationSnapshot& s);
QByteArray lineJson(const StationSnapshot& s);
QByteArray statusJson(const StationSnapshot& s, Clock::time_point now);

HttpAnswer jsonAnswer(int status, const QByteArray& body);
// {"error": text}
HttpAnswer errorAnswer(int status, const QString& text);
// The answer to a write carried out: the lights as they are now; with an error (409, 503)
// also the error's text.
HttpAnswer lightsWriteAnswer(int status, const QString& text, const StationSnapshot& s);
// A refused write: 403, or 401 with "WWW-Authenticate: Bearer"; JSON or the classic text.
std::optional<HttpAnswer> refusal(const HttpRequestInfo& request, const StationSnapshot& s,
                                  bool json);

// PUT /api/lights that passed every check: the state to set and who asked.
struct LightsWrite {
    QString state;
    QString source; // "api <address>"
};
struct Routed {
    HttpAnswer answer;                // when there is no write
    std::optional<LightsWrite> write; // carried out on the main thread
};
// The answer to a request on an API path, or the write it asks for.
Routed route(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point now);

// The program's version, as /api/status gives it.
QString version();

} // namespace kelvarin::api
