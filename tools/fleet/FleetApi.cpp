/*
 * Decides what the office program answers to HTTP requests about its stations, without carrying
 * out commands or searches itself. route returns either a finished answer, a lights command or a
 * weighing search for the caller to act on, and resultAnswer turns a station's reply to a command
 * into an HTTP answer. answerWithoutBoard handles what needs no station data and returns nothing
 * for the rest; route calls it as well, so a request gets the same answer either way. Station data
 * is read from the board in the ApiContext.
 */
#include "FleetApi.h"

#include "broker/BrokerSchema.h"
#include "core/JsonBody.h"
#include "core/Secret.h"
#include "io/HttpJson.h"
#include "io/PageAnswer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace kelvarin::fleet {

namespace {

// The largest body accepted for a lights request; exactly 1024 bytes still pass.
constexpr qsizetype MaxBodyBytes = 1024;

QByteArray compact(const QJsonObject& object) {
    return compactJson(object);
}

// An invalid time gives an empty string, not JSON null, so fields that should be null are tested
// by the caller first.
QString isoUtc(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Used for a single station and for the whole fleet, so both have the same shape. Facts not known
// yet are given as null rather than left out, and an alarm still going on has a null end.
QJsonObject stationObject(const StationState& s) {
    QJsonArray alarms;
    for (const Alarm& a : s.alarms) {
        alarms.append(QJsonObject{
            {QStringLiteral("kind"), alarmKindName(a.kind)},
            {QStringLiteral("text"), a.text},
            {QStringLiteral("begin"), isoUtc(a.begin)},
            {QStringLiteral("end"), a.active() ? QJsonValue() : QJsonValue(isoUtc(a.end))},
        });
    }
    // A default QJsonValue is null, which stays if no status text has come. Text without a parsed
    // object is passed on as a plain string, so it is still visible; otherwise the object itself
    // is given.
    QJsonValue status;
    if (!s.statusJson.isEmpty())
        status =
            s.status.isEmpty() ? QJsonValue(QString::fromUtf8(s.statusJson)) : QJsonValue(s.status);
    QJsonValue change;
    if (s.lastChange)
        change = QJsonObject{{QStringLiteral("source"), s.lastChange->source},
                             {QStringLiteral("time"), s.lastChange->time}};
    QJsonValue journal;
    // The sequence number is cast because QJsonValue has no constructor for unsigned 64-bit
    // integers.
    if (s.lastRecord)
        journal = QJsonObject{{QStringLiteral("seq"), qint64(s.lastRecord->seq)},
                              {QStringLiteral("time"), isoUtc(s.lastRecord->time)},
                              {QStringLiteral("kind"), journalKindName(s.lastRecord->kind)},
                              {QStringLiteral("event"), s.lastRecord->event}};
    return {
        {QStringLiteral("site"), s.id.site},
        {QStringLiteral("station"), s.id.station},
        {QStringLiteral("online"), s.online ? QJsonValue(*s.online) : QJsonValue()},
        {QStringLiteral("status"), status},
        {QStringLiteral("statusAt"),
         s.statusAt.isValid() ? QJsonValue(isoUtc(s.statusAt)) : QJsonValue()},
        {QStringLiteral("lastChange"), change},
        {QStringLiteral("journal"), journal},
        {QStringLiteral("keptAside"), s.keptAside},
        {QStringLiteral("publicKey"),
         s.publicKey.isEmpty() ? QJsonValue() : QJsonValue(QString::fromUtf8(s.publicKey))},
        {QStringLiteral("lastWeighing"),
         s.lastWeighing ? QJsonValue(indexedWeighingJson(*s.lastWeighing)) : QJsonValue()},
        {QStringLiteral("alarms"), alarms},
    };
}

const HttpAnswer& fleetPage() {
    // Built on the first call and kept until the program ends. Initialising a local static is
    // thread-safe, so the first requests may come from several threads. If the resource cannot be
    // opened, pageAnswer gets empty content, and that answer is the one kept.
    static const HttpAnswer page = [] {
        QFile file(QStringLiteral(":/fleet/index.html"));
        HttpAnswer answer =
            pageAnswer(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        answer.headers.emplaceBack("Cache-Control", "no-store");
        return answer;
    }();
    return page;
}

// "/api/fleet/<site>/<station>/lights", the names percent-decoded.
// "/api/fleet/<site>/<station>/<leaf>"
std::optional<StationId> stationPath(const QString& path, QStringView leaf) {
    static const QString prefix = QStringLiteral("/api/fleet/");
    // The length test keeps prefix and leaf from sharing characters or leaving no room for names:
    // /api/fleet/lights is 11 + 6 characters long and is refused. The last test demands a slash
    // before the leaf, so a final part such as xlights does not match.
    if (!path.startsWith(prefix) || !path.endsWith(leaf) ||
        path.size() <= prefix.size() + leaf.size() || path[path.size() - leaf.size() - 1] != u'/')
        return std::nullopt;
    const QStringList parts = path.mid(prefix.size()).split(u'/');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    // Decoding comes after the split, so an encoded slash stays within its name: a%2Fb/s1/lights
    // gives the site a/b, where decoding first would make four parts.
    const auto decode = [](const QString& part) {
        return QUrl::fromPercentEncoding(part.toUtf8());
    };
    return StationId{decode(parts[0]), decode(parts[1])};
}

std::optional<StationId> lightsPath(const QString& path) {
    return stationPath(path, u"lights");
}

HttpAnswer misdirected() {
    return errorAnswer(
        421, QStringLiteral("this host name is not the office program's ([Network] AllowHost)"));
}

// The order of the checks decides which error a caller sees: host, method, browser rules, token,
// and only then whether the station exists, so without a required token nobody learns station
// names from a 404. The third field of the result carries the cause of a refused write; plain
// errors such as 404 or 400 leave it empty.
FleetRouted answerLights(const HttpRequestInfo& request, const StationId& id,
                         const ApiContext& context) {
    // Worked out before the host check because a wrong host is reported as a refused write only
    // for PUT; other methods get the same answer with no cause.
    const bool put = request.method == u"PUT";
    if (context.browser.checkHost(request) != BrowserRules::Verdict::Allowed)
        return {misdirected(),
                {},
                put ? BrowserRules::causeOf(BrowserRules::Verdict::HostRefused) : QString()};
    if (!put)
        return {methodNotAllowed("PUT"), {}};
    if (const BrowserRules::Verdict browser = context.browser.checkWrite(request);
        browser != BrowserRules::Verdict::Allowed)
        return {errorAnswer(403, QStringLiteral("a browser may switch the lights only from the "
                                                "office page")),
                {},
                BrowserRules::causeOf(browser)};
    // A header that is missing or not a bearer token becomes an empty value, which counts as a
    // missing token below and never as a wrong one.
    const QByteArray presented = bearerToken(request.authorization).value_or(QByteArray());
    // The token is asked for only if one is configured; otherwise the host and browser rules alone
    // guard the write.
    if (!context.writeToken.isEmpty() &&
        (presented.isEmpty() || !sameSecret(presented, context.writeToken.toUtf8()))) {
        HttpAnswer answer = errorAnswer(401, QStringLiteral("write token missing or wrong"));
        // HTTP requires a 401 to name the scheme the client should use.
        answer.headers.emplaceBack("WWW-Authenticate", "Bearer");
        return {answer,
                {},
                presented.isEmpty() ? QStringLiteral("401 token missing")
                                    : QStringLiteral("401 wrong token")};
    }
    const StationState* station = context.board.find(id);
    if (!station)
        return {errorAnswer(404, QStringLiteral("no such station")), {}};
    if (!hasContentType(request.contentType, "application/json"))
        return {errorAnswer(415, QStringLiteral("Content-Type must be application/json")), {}};
    if (request.body.size() > MaxBodyBytes)
        return {errorAnswer(413, QStringLiteral("body too large")), {}};
    const LightsBody body = parseLightsBody(request.body);
    if (!body.error.isEmpty())
        return {errorAnswer(400, body.error), {}};
    // The online flag may be unset as well as false. Both count as offline, so no command goes to
    // a station that has not been reported online.
    if (!station->online || !*station->online)
        return {errorAnswer(503, QStringLiteral("the station is offline")), {}};
    // The answer stays empty here: the caller has to send the command and build the reply from its
    // result.
    return {{}, LightsCommand{id, body.state}};
}

} // namespace

QByteArray stationJson(const StationState& s) {
    return compact(stationObject(s));
}

// The stale limit is given in whole seconds, cut off and not rounded: 1500 ms becomes 1.
QByteArray fleetJson(const FleetBoard& board, std::uint64_t eventId, bool brokerConnected,
                     const QStringList& allow, qint64 outside) {
    QJsonArray stations;
    for (const StationState& s : board.stations())
        stations.append(stationObject(s));
    return compact({
        {QStringLiteral("stations"), stations},
        {QStringLiteral("eventId"), qint64(eventId)},
        {QStringLiteral("broker"), QJsonObject{{QStringLiteral("connected"), brokerConnected}}},
        {QStringLiteral("staleAfterS"), qint64(board.staleAfterMs() / 1000)},
        {QStringLiteral("allow"), QJsonArray::fromStringList(allow)},
        {QStringLiteral("outside"), outside},
    });
}

HttpServerOptions fleetHttpOptions() {
    HttpServerOptions options;
    // Every method is let through to the routing code, which can then answer a wrong one with a
    // 405 that names the allowed ones.
    options.takesEveryMethod = [](const HttpRequestInfo&) { return true; };
    options.errorAnswer = errorAnswer;
    options.resumeKey = QStringLiteral("lastEventId");
    options.resetEventData = R"({"reason":"missed events are no longer kept"})";
    return options;
}

// No value means that the request has to go through route, not that the path is unknown; route
// gives the 404.
std::optional<HttpAnswer> answerWithoutBoard(const HttpRequestInfo& request,
                                             const BrowserRules& browser) {
    if (lightsPath(request.path))
        return std::nullopt; // permitted or not, on the owning thread, which logs refusals
    // Checked before the path is looked at, so under a foreign host name even an unknown path gets
    // 421.
    if (browser.checkHost(request) != BrowserRules::Verdict::Allowed)
        return misdirected();
    if (request.path == u"/fleet" && isRead(request))
        return fleetPage();
    // Only GET opens the stream; a HEAD falls through and gets a 405 from route.
    if (request.path == u"/api/fleet/events" && request.method == u"GET") {
        HttpAnswer stream;
        stream.eventStream = true;
        return stream;
    }
    return std::nullopt;
}

// The lights path must come first, because answerWithoutBoard passes it on without checking the
// host and answerLights does that itself. Every path below the call to answerWithoutBoard has
// passed the host check there.
FleetRouted route(const HttpRequestInfo& request, const ApiContext& context) {
    const QString& path = request.path;
    if (const std::optional<StationId> id = lightsPath(path))
        return answerLights(request, *id, context);
    if (std::optional<HttpAnswer> answer = answerWithoutBoard(request, context.browser))
        return {*answer, {}};
    // Reads of the page were answered above, so only other methods get here; the same holds for
    // GET on the event stream below.
    if (path == u"/fleet")
        return {methodNotAllowed("GET, HEAD"), {}};
    if (path == u"/api/fleet/events")
        return {methodNotAllowed("GET"), {}};
    if (const std::optional<StationId> id = stationPath(path, u"weighings")) {
        if (!isRead(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        if (!context.board.find(*id))
            return {errorAnswer(404, QStringLiteral("no such station")), {}};
        // The query stays empty if no q parameter is given, and the search is still returned.
        WeighingSearch search{*id, {}};
        for (const QString& param : request.params) {
            if (param.startsWith(QStringLiteral("q="))) {
                // The first q wins. Blanks are trimmed before the cut to 64 characters, so leading
                // ones do not use up the length.
                search.query = param.mid(2).trimmed().left(64);
                break;
            }
        }
        return {{}, {}, {}, search};
    }
    if (path == u"/api/fleet") {
        if (!isRead(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        return {jsonAnswer(200, fleetJson(context.board, context.eventId, context.brokerConnected,
                                          context.allow, context.outside)),
                {}};
    }
    return {errorAnswer(404, QStringLiteral("no such endpoint")), {}};
}

// The reply comes from the station, so its status is checked before it is used. Text that is not a
// JSON object, or a status that is missing or not a number, counts as 0 and gives 502, as does a
// number outside 200 to 599.
HttpAnswer resultAnswer(const QByteArray& result) {
    const QJsonDocument doc = QJsonDocument::fromJson(result);
    const int status =
        doc.isObject() ? doc.object().value(QLatin1String(schema::command::Status)).toInt(0) : 0;
    if (status < 200 || status > 599)
        return errorAnswer(502, QStringLiteral("the station's answer is not understood"));
    // The object is written out anew and passed on whole, with its status field still in it.
    return jsonAnswer(status, compact(doc.object()));
}

} // namespace kelvarin::fleet
