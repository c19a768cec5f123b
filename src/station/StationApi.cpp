#include "station/StationApi.h"

#include "core/JsonBody.h"
#include "journal/JournalReader.h"
#include "station/WriteAccess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace kelvarin::api {

namespace {

const QByteArray JsonType = "application/json; charset=utf-8";
constexpr qsizetype MaxBodyBytes = 1024;
constexpr qsizetype JournalPageRecords = 1000; // records in one answer of /api/journal

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject weightObject(const StationSnapshot& s, Clock::time_point now) {
    return {
        {QStringLiteral("value"), s.weightValue},
        {QStringLiteral("text"), s.weightText},
        {QStringLiteral("seq"), qint64(s.weightSeq)},
        {QStringLiteral("ageMs"), s.decodedAt ? QJsonValue(s.weightAgeMs(now)) : QJsonValue()},
        {QStringLiteral("current"), s.weightCurrent(now)},
        {QStringLiteral("stable"), s.weightStable(now)},
    };
}

QJsonObject lightsObject(const StationSnapshot& s) {
    return {
        {QStringLiteral("state"), s.lights},
        {QStringLiteral("seq"), qint64(s.lightsSeq)},
        {QStringLiteral("delivered"), s.lightsDelivered},
        {QStringLiteral("source"), s.lightsSource},
        {QStringLiteral("changedAt"), s.lightsChangedAt},
    };
}

QJsonObject lineObject(const StationSnapshot& s) {
    return {{QStringLiteral("state"), s.lineState}, {QStringLiteral("port"), s.portName}};
}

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
    return {{}, LightsWrite{body.state, QStringLiteral("api ") + request.peer}};
}

} // namespace

bool isApiPath(QStringView path) {
    return path == u"/panel" || path == u"/api" || path.startsWith(u"/api/");
}

QByteArray weightJson(const StationSnapshot& s, Clock::time_point now) {
    return compact(weightObject(s, now));
}

QByteArray lightsJson(const StationSnapshot& s) {
    return compact(lightsObject(s));
}

QByteArray lineJson(const StationSnapshot& s) {
    return compact(lineObject(s));
}

QByteArray statusJson(const StationSnapshot& s, Clock::time_point now) {
    QJsonObject status{
        {QStringLiteral("weight"), weightObject(s, now)},
        {QStringLiteral("lights"), lightsObject(s)},
        {QStringLiteral("line"), lineObject(s)},
        {QStringLiteral("version"), version()},
        {QStringLiteral("eventId"), qint64(s.eventId)},
        {QStringLiteral("tokenRequired"), s.access && s.access->needsToken()},
    };
    if (!s.mqtt.isEmpty())
        status.insert(QStringLiteral("mqtt"), s.mqtt);
    return compact(status);
}

HttpAnswer jsonAnswer(int status, const QByteArray& body) {
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = JsonType;
    answer.body = body;
    answer.headers.emplaceBack("Cache-Control", "no-store");
    return answer;
}

HttpAnswer errorAnswer(int status, const QString& text) {
    return jsonAnswer(status, compact({{QStringLiteral("error"), text}}));
}

HttpAnswer lightsWriteAnswer(int status, const QString& text, const StationSnapshot& s) {
    if (status == 200)
        return jsonAnswer(200, lightsJson(s));
    return jsonAnswer(status, compact({{QStringLiteral("error"), text},
                                       {QStringLiteral("lights"), lightsObject(s)}}));
}

std::optional<HttpAnswer> refusal(const HttpRequestInfo& request, const StationSnapshot& s,
                                  bool json) {
    const WriteAccess none;
    const WriteAccess& access = s.access ? *s.access : none;
    HttpAnswer answer;
    switch (access.check(request)) {
    case WriteAccess::Verdict::Allowed:
        return std::nullopt;
    case WriteAccess::Verdict::AddressRefused:
        answer = json ? errorAnswer(403, QStringLiteral("this address may not change the lights"))
                      : HttpAnswer(403, QStringLiteral("Forbidden"));
        return answer;
    case WriteAccess::Verdict::TokenMissing:
    case WriteAccess::Verdict::TokenWrong:
        answer = json ? errorAnswer(401, QStringLiteral("write token missing or wrong"))
                      : HttpAnswer(401, QStringLiteral("Unauthorized"));
        answer.headers.emplaceBack("WWW-Authenticate", "Bearer");
        return answer;
    }
    return std::nullopt;
}

// The journal's records from `since` (a record number, or a UTC time), oldest first, read
// from its files as they stand: a record written after the files were read comes with the
// next request.
static HttpAnswer journalAnswer(const HttpRequestInfo& request, const StationSnapshot& s) {
    if (s.journalDir.isEmpty())
        return errorAnswer(404, QStringLiteral("no journal is kept ([Journal] Enabled=0)"));
    JournalSince since;
    const QUrlQuery query(request.query);
    if (query.hasQueryItem(QStringLiteral("since"))) {
        const QString text = query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
        const std::optional<JournalSince> parsed = JournalSince::parse(text);
        if (!parsed)
            return errorAnswer(400, QStringLiteral("since: a record number or a UTC time"));
        since = *parsed;
    }
    const QList<JournalRecord> records = readJournal(s.journalDir, since, JournalPageRecords + 1);
    QJsonArray list;
    for (qsizetype i = 0; i < std::min<qsizetype>(records.size(), JournalPageRecords); ++i)
        list.append(QJsonDocument::fromJson(journalLine(records[i])).object());
    return jsonAnswer(200,
                      compact({{QStringLiteral("records"), list},
                               {QStringLiteral("more"), records.size() > JournalPageRecords}}));
}

Routed route(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point now) {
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
    const bool status = path == u"/api/status";
    if (status || path == u"/api/weight") {
        if (!isGet(request))
            return {methodNotAllowed("GET, HEAD"), {}};
        return {jsonAnswer(200, status ? statusJson(s, now) : weightJson(s, now)), {}};
    }
    return {errorAnswer(404, QStringLiteral("no such endpoint")), {}};
}

QString version() {
    return QStringLiteral(KELVARIN_VERSION);
}

} // namespace kelvarin::api
