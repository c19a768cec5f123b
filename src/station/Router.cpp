#include "station/Router.h"

#include "core/JsonBody.h"
#include "station/StationApi.h"
#include "station/StationHealth.h"
#include "station/StationMetrics.h"

#include <QFile>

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

// application/json, parameters such as a charset aside.
bool isJsonType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    return type.compare("application/json", Qt::CaseInsensitive) == 0;
}

// The page, read once from the program's resources.
const QByteArray& panelPage() {
    static const QByteArray page = [] {
        QFile file(QStringLiteral(":/panel/index.html"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}

Routed answerLights(const HttpRequestInfo& request, const StationSnapshot& s) {
    if (isGet(request))
        return {jsonAnswer(200, lightsJson(s)), {}};
    if (request.method != u"PUT")
        return {methodNotAllowed("GET, HEAD, PUT"), {}};
    if (std::optional<HttpAnswer> refused = refusal(request, s, true))
        return {*refused, {}};
    if (!isJsonType(request.contentType))
        return {errorAnswer(415, QStringLiteral("Content-Type must be application/json")), {}};
    if (request.body.size() > MaxBodyBytes)
        return {errorAnswer(413, QStringLiteral("body too large")), {}};
    const LightsBody body = parseLightsBody(request.body);
    if (!body.error.isEmpty())
        return {errorAnswer(400, body.error), {}};
    return {
        {},
        LightsWrite{LightsWrite::Door::Api, body.state, {}, QStringLiteral("api ") + request.peer}};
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
            return {methodNotAllowed("GET, HEAD"), {}};
        HttpAnswer page;
        page.contentType = "text/html; charset=utf-8";
        page.body = panelPage();
        return {page, {}};
    }
    if (path == u"/api/lights")
        return answerLights(request, s);
    if (path == u"/api/events") {
        if (request.method != u"GET")
            return {methodNotAllowed("GET"), {}};
        HttpAnswer stream;
        stream.eventStream = true;
        return {stream, {}};
    }
    if (path == u"/api/journal") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        return {journalAnswer(request, s), {}};
    }
    if (path == u"/metrics" || path == u"/api/health") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        return {path == u"/metrics" ? metricsAnswer(s, now) : healthAnswer(s, now), {}};
    }
    const bool status = path == u"/api/status";
    if (status || path == u"/api/weight") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        return {jsonAnswer(200, status ? statusJson(s, now) : weightJson(s, now)), {}};
    }
    return {errorAnswer(404, QStringLiteral("no such endpoint")), {}};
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
    if (isApiPath(request.path))
        return routeApi(request, s, now);
    if (setsLights(request.params)) {
        if (std::optional<HttpAnswer> refused = refusal(request, s, false))
            return {std::move(*refused), {}};
        return {{},
                LightsWrite{LightsWrite::Door::ClassicKeys,
                            {},
                            request.params,
                            QStringLiteral("http ") + request.peer}};
    }
    const HttpKeyActions actions{
        [&s, now] { return weightKey(s, now); },
        [&s] { return s.lights; },
        [](QStringView) {
            return KeyAnswer{500, QStringLiteral("Not a read")};
        },
    };
    const KeyAnswer keys = answerHttpKeys(request.params, actions);
    return {HttpAnswer{keys.status, keys.text}, {}};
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
