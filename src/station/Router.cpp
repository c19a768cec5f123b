#include "station/Router.h"

#include "core/Ascii.h"
#include "core/HttpParameters.h"
#include "core/JsonBody.h"
#include "io/BrowserRules.h"
#include "station/PanelPage.h"
#include "station/ReceiptPage.h"
#include "station/StationApi.h"
#include "station/StationHealth.h"
#include "station/StationMetrics.h"
#include "station/WriteAccess.h"

namespace kelvarin {

using namespace api;

namespace {

constexpr qsizetype MaxBodyBytes = 1024; // of a PUT /api/lights

HttpAnswer methodNotAllowed(const char* allow) {
    HttpAnswer answer = errorAnswer(405, QStringLiteral("method not allowed"));
    answer.headers.emplaceBack("Allow", allow);
    return answer;
}

bool isGet(const HttpRequestInfo& request) {
    return request.method == u"GET" || request.method == u"HEAD";
}

// The type (parameters such as a charset aside) is `type`.
bool hasType(const QByteArray& contentType, const char* type) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray name = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    return name.compare(type, Qt::CaseInsensitive) == 0;
}

const BrowserRules& browserRules(const StationSnapshot& s) {
    static const BrowserRules none;
    return s.browser ? *s.browser : none;
}

Routed refusedWrite(HttpAnswer answer, const QString& source, const QString& cause,
                    bool tokenWrong = false) {
    return {std::move(answer), {}, RefusedWrite{source, cause, tokenWrong}};
}

// The answer the JSON interface gives as {"error": apiText}, the classic keys as text.
HttpAnswer answerOf(int status, const QString& apiText, const QString& classicText, bool json) {
    return json ? errorAnswer(status, apiText) : HttpAnswer(status, classicText);
}

HttpAnswer misdirected(bool json) {
    return answerOf(421,
                    QStringLiteral("this host name is not the station's ([Network] AllowHost)"),
                    QStringLiteral("Misdirected Request"), json);
}

// The browser rules, then the address and the token; none when the write may go on.
std::optional<Routed> refusedByRules(const HttpRequestInfo& request, const StationSnapshot& s,
                                     const QString& source, bool json) {
    const BrowserRules::Verdict browser = browserRules(s).checkWrite(request);
    if (browser == BrowserRules::Verdict::HostRefused)
        return refusedWrite(misdirected(json), source, BrowserRules::causeOf(browser));
    if (browser != BrowserRules::Verdict::Allowed)
        return refusedWrite(
            answerOf(403,
                     QStringLiteral("a browser may change the lights only from the station's own "
                                    "pages"),
                     QStringLiteral("Forbidden"), json),
            source, BrowserRules::causeOf(browser));
    const WriteAccess none;
    const WriteAccess::Verdict access = (s.access ? *s.access : none).check(request);
    if (access == WriteAccess::Verdict::Allowed)
        return std::nullopt;
    return refusedWrite(*refusal(access, json), source, WriteAccess::causeOf(access),
                        access == WriteAccess::Verdict::TokenWrong);
}

// The values of the entries named like one of `names` in any letter case ("name=value"; a
// bare "name" has the empty value, which SetTrafficState reads as 0000).
QStringList valuesNamed(const QStringList& params, std::initializer_list<QStringView> names) {
    QStringList values;
    for (const QString& entry : params) {
        const qsizetype eq = entry.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(entry) : QStringView(entry).left(eq);
        for (const QStringView wanted : names) {
            if (asciiEqualsNoCase(name, wanted)) {
                values << (eq < 0 ? QString() : entry.mid(eq + 1));
                break;
            }
        }
    }
    return values;
}

// SetTrafficState given more than once, in any letter case, with different values (the bare
// key beside a value among them): in the parameters (query and form body), or in a body of
// another type that reads as a form.
bool ambiguousState(const HttpRequestInfo& request) {
    QStringList values = valuesNamed(request.params, {u"SetTrafficState"});
    if (!request.body.isEmpty() &&
        !hasType(request.contentType, "application/x-www-form-urlencoded"))
        values << valuesNamed(parameterList(QString::fromLatin1(request.body)),
                              {u"SetTrafficState"});
    for (const QString& value : values) {
        if (value != values.front())
            return true;
    }
    return false;
}

// A JSON write through /api/: the write rules, then a JSON body of a bearable size. A
// refusal, or nothing when the body may be read.
std::optional<Routed> refusedJsonWrite(const HttpRequestInfo& request, const StationSnapshot& s,
                                       const QString& source) {
    if (std::optional<Routed> refused = refusedByRules(request, s, source, true))
        return refused;
    if (!hasType(request.contentType, "application/json"))
        return refusedWrite(
            errorAnswer(415, QStringLiteral("Content-Type must be application/json")), source,
            QStringLiteral("415 not JSON"));
    if (request.body.size() > MaxBodyBytes)
        return refusedWrite(errorAnswer(413, QStringLiteral("body too large")), source,
                            QStringLiteral("413 body too large"));
    return std::nullopt;
}

Routed answerLights(const HttpRequestInfo& request, const StationSnapshot& s) {
    if (isGet(request))
        return {jsonAnswer(200, lightsJson(s)), {}, {}};
    if (request.method != u"PUT")
        return {methodNotAllowed("GET, HEAD, PUT"), {}, {}};
    const QString source = QStringLiteral("api ") + request.peer;
    if (std::optional<Routed> refused = refusedJsonWrite(request, s, source))
        return *refused;
    const LightsBody body = parseLightsBody(request.body);
    if (!body.error.isEmpty())
        return refusedWrite(errorAnswer(400, body.error), source, QStringLiteral("400 bad body"));
    // The query is no part of the write: one that names another state is ambiguous.
    for (const QString& value :
         valuesNamed(parameterList(request.query), {u"state", u"SetTrafficState"})) {
        if (value != body.state)
            return refusedWrite(
                errorAnswer(400, QStringLiteral("the query and the body name different states")),
                source, QStringLiteral("400 ambiguous"));
    }
    return {{}, LightsWrite{LightsWrite::Door::Api, body.state, {}, source}, {}};
}

// POST /api/weighings: a write under the same rules as the lights'.
Routed answerRegistration(const HttpRequestInfo& request, const StationSnapshot& s) {
    const QString source = QStringLiteral("api ") + request.peer;
    if (std::optional<Routed> refused = refusedJsonWrite(request, s, source))
        return *refused;
    const WeighingBody body = parseWeighingBody(request.body);
    if (!body.error.isEmpty())
        return refusedWrite(errorAnswer(400, body.error), source, QStringLiteral("400 bad body"));
    Routed routed;
    routed.weighing = WeighingWrite{body.ref, body.vehicle, body.waitMs, source};
    return routed;
}

Routed answerWeighings(const HttpRequestInfo& request, const StationSnapshot& s) {
    if (request.path == u"/api/weighings") {
        if (request.method == u"POST")
            return answerRegistration(request, s);
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD, POST"), {}, {}};
        return {weighingsAnswer(request, s), {}, {}};
    }
    if (!isGet(request))
        return {methodNotAllowed("GET, HEAD"), {}, {}};
    QStringView id = QStringView(request.path).mid(15);
    if (id.endsWith(u"/receipt")) {
        id.chop(8);
        return {weighingAnswer(id, s,
                               [identity = s.identity](const RegisteredWeighing& w) {
                                   return receiptAnswer(w, identity.get());
                               }),
                {},
                {}};
    }
    return {weighingAnswer(id, s), {}, {}};
}

HttpAnswer metricsAnswer(const StationSnapshot& s, Clock::time_point now) {
    HttpAnswer answer;
    answer.contentType =
        QByteArray(metrics::ContentType.data(), qsizetype(metrics::ContentType.size()));
    if (s.metrics)
        answer.body = QByteArray::fromStdString(s.metrics->exposition(s, now));
    answer.headers.emplaceBack("Cache-Control", "no-store");
    return answer;
}

HttpAnswer healthAnswer(const StationSnapshot& s, Clock::time_point now) {
    const Health health = healthOf(s, now);
    return jsonAnswer(healthStatus(health), healthJson(health));
}

Routed routeApi(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point now) {
    const QString& path = request.path;
    if (path == u"/panel") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}, {}};
        return {panelAnswer(), {}, {}};
    }
    if (path == u"/api/lights")
        return answerLights(request, s);
    if (path == u"/api/events") {
        if (request.method != u"GET")
            return {methodNotAllowed("GET"), {}, {}};
        HttpAnswer stream;
        stream.eventStream = true;
        return {stream, {}, {}};
    }
    if (path == u"/api/weighings" || path.startsWith(u"/api/weighings/"))
        return answerWeighings(request, s);
    if (path == u"/api/identity") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}, {}};
        return {identityAnswer(s), {}, {}};
    }
    if (path == u"/api/journal") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}, {}};
        return {journalAnswer(request, s), {}, {}};
    }
    if (path == u"/metrics" || path == u"/api/health") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}, {}};
        return {path == u"/metrics" ? metricsAnswer(s, now) : healthAnswer(s, now), {}, {}};
    }
    const bool status = path == u"/api/status";
    if (status || path == u"/api/weight") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}, {}};
        return {jsonAnswer(200, status ? statusJson(s, now) : weightJson(s, now)), {}, {}};
    }
    return {errorAnswer(404, QStringLiteral("no such endpoint")), {}, {}};
}

// Whether any key is SetTrafficState: such a request goes to the main thread whole, so that
// its keys keep their order of effects.
bool setsLights(const QStringList& params) {
    for (const QString& entry : params) {
        if (QStringView(entry).left(entry.indexOf(u'=')) == u"SetTrafficState")
            return true;
    }
    return false;
}

// GetWeight: the weight's text while it is current, else 503 with the reason.
KeyAnswer weightKey(const StationSnapshot& s, Clock::time_point now) {
    if (!s.weightCurrent(now))
        return {503, QStringLiteral("No current weight: ") + s.staleReason(now)};
    return {200, s.weightText};
}

} // namespace

bool isApiPath(QStringView path) {
    return path == u"/panel" || path == u"/api" || path.startsWith(u"/api/") || path == u"/metrics";
}

Routed route(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point now) {
    const bool api = isApiPath(request.path);
    // Another method on a classic path never writes: the classic empty 200 (a browser's
    // request comes here only to meet the Host rule).
    const bool classic = !api && isClassicMethod(request.method);
    const bool ambiguous = classic && ambiguousState(request);
    const bool writes = api ? (request.path == u"/api/lights" && request.method == u"PUT") ||
                                  (request.path == u"/api/weighings" && request.method == u"POST")
                            : classic && (ambiguous || setsLights(request.params));
    const QString source = (api ? QStringLiteral("api ") : QStringLiteral("http ")) + request.peer;
    if (browserRules(s).checkHost(request) != BrowserRules::Verdict::Allowed) {
        Routed refused{misdirected(api), {}, {}};
        if (writes)
            refused.refused =
                RefusedWrite{source, BrowserRules::causeOf(BrowserRules::Verdict::HostRefused)};
        return refused;
    }
    if (api)
        return routeApi(request, s, now);
    if (!classic)
        return {HttpAnswer(), {}, {}};
    if (writes) {
        if (request.method.compare(u"HEAD", Qt::CaseInsensitive) == 0) {
            HttpAnswer answer(405, QStringLiteral("Method Not Allowed"));
            answer.headers.emplaceBack("Allow", "GET, POST");
            return refusedWrite(std::move(answer), source, QStringLiteral("405 HEAD"));
        }
        if (std::optional<Routed> refused = refusedByRules(request, s, source, false))
            return *refused;
        if (ambiguous)
            return refusedWrite(HttpAnswer(400, QStringLiteral("Ambiguous SetTrafficState")),
                                source, QStringLiteral("400 ambiguous"));
        return {{}, LightsWrite{LightsWrite::Door::ClassicKeys, {}, request.params, source}, {}};
    }
    const HttpKeyActions actions{
        [&s, now] { return weightKey(s, now); },
        [&s] { return s.lights; },
        [](QStringView) {
            return KeyAnswer{500, QStringLiteral("Not a read")};
        },
    };
    const KeyAnswer keys = answerHttpKeys(request.params, actions);
    return {HttpAnswer{keys.status, keys.text}, {}, {}};
}

KeyAnswer answerClassicKeys(const QStringList& params, const std::function<StationSnapshot()>& now,
                            const std::function<KeyAnswer(QStringView)>& setTraffic) {
    const HttpKeyActions actions{
        [&now] { return weightKey(now(), Clock::now()); },
        [&now] { return now().lights; },
        setTraffic,
    };
    return answerHttpKeys(params, actions);
}

} // namespace kelvarin
