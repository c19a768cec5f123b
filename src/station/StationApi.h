#pragma once

// The JSON shapes of the interface under /api/: the objects, the answers and refusals, made
// from a snapshot of the station. Pure: the router calls them on either thread.

#include "io/HttpJson.h"
#include "io/HttpServer.h"
#include "journal/JournalReader.h"
#include "journal/Weighings.h"
#include "station/StationSnapshot.h"
#include "station/WriteAccess.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace kelvarin::api {

using Clock = StationSnapshot::Clock;

// The JSON objects, each on one line (they are also the data of the events).
QByteArray weightJson(const StationSnapshot& s, Clock::time_point now);
QByteArray lightsJson(const StationSnapshot& s);
QByteArray lineJson(const StationSnapshot& s);
// The position sensors: {"entryBeam", "exitBeam", "positioned" (each true, false or null),
// "state": "ok" | "lost"}.
QByteArray inputsJson(const StationSnapshot& s, Clock::time_point now);
// The automatic light sequence: {"mode": "auto" | "off", "phase", "since"} (phase and since
// null while it is off).
QByteArray sequenceJson(const StationSnapshot& s);
QJsonObject statusObject(const StationSnapshot& s, Clock::time_point now);
QByteArray statusJson(const StationSnapshot& s, Clock::time_point now);

// The JSON answer and error both programs make (io/HttpJson.h).
using kelvarin::errorAnswer;
using kelvarin::jsonAnswer;
// The answer to a write carried out: the lights as they are now; with an error (409, 503)
// also the error's text.
HttpAnswer lightsWriteAnswer(int status, const QString& text, const StationSnapshot& s);
// The answer to a write the access rules refuse: 403, or 401 with "WWW-Authenticate:
// Bearer"; JSON or the classic text. None when the verdict allows.
std::optional<HttpAnswer> refusal(WriteAccess::Verdict verdict, bool json);
// 429 with Retry-After (whole seconds, rounded up): the address sent too many wrong tokens.
HttpAnswer throttledAnswer(std::chrono::milliseconds wait, bool json);

// The journal's records from the request's "since" (a record number, or a UTC time): 404 or
// 400 at once, else an answer the server's workers make (journalPage).
HttpAnswer journalAnswer(const HttpRequestInfo& request, const StationSnapshot& s);
// One page of the journal in `dir`: at most 500 records from `since`, with `more` and `next`
// (the number to ask from for the next page; null on the last page).
HttpAnswer journalPage(const QString& dir, const JournalSince& since);

// GET /api/weighings?since=<id or UTC time>: the registered weighings with a greater id, or
// at or after the time, a page of at most 500 as /api/journal pages its records ("weighings",
// "more", "next"); read by the server's workers.
HttpAnswer weighingsAnswer(const HttpRequestInfo& request, const StationSnapshot& s);
// GET /api/weighings/<id>: {"weighing": {...}}, 404 when there is none. `shape` makes the
// answer of a weighing found in another form (the receipt page); it runs on a worker.
using WeighingShape = std::function<HttpAnswer(const RegisteredWeighing&)>;
HttpAnswer weighingAnswer(QStringView idText, const StationSnapshot& s, WeighingShape shape = {});
// GET /api/identity: the version, the executable's hash, the public key, the counters.
HttpAnswer identityAnswer(const StationSnapshot& s);

// The program's version, as /api/status gives it.
QString version();

} // namespace kelvarin::api
