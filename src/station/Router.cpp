/*
 * Decides from a request and a station snapshot what to answer or which write to hand to the main
 * thread, changing nothing itself. route() checks the host first, then sends table paths through
 * their row's method list and handler, and other paths through the classic keys. Writes of both
 * kinds pass the same browser and access rules before they are handed on. A Routed carries either
 * a finished answer, a write still to be carried out, or an answer together with the refusal to
 * trace.
 */
#include "station/Router.h"

#include "core/Ascii.h"
#include "core/HttpParameters.h"
#include "core/JsonBody.h"
#include "io/BrowserRules.h"
#include "io/HttpJson.h"
#include "station/PanelPage.h"
#include "station/ReceiptPage.h"
#include "station/StationApi.h"
#include "station/StationHealth.h"
#include "station/StationMetrics.h"
#include "station/WriteAccess.h"

namespace kelvarin {

using namespace api;

namespace {

// refusedJsonWrite applies this to weighing and sequence bodies as well. Exactly 1024 bytes still
// pass; 1025 give 413.
constexpr qsizetype MaxBodyBytes = 1024; // of a PUT /api/lights

// The fallback is static because a reference to it is returned; a local would be gone by the time
// the caller uses it.
const BrowserRules& browserRules(const StationSnapshot& s) {
    static const BrowserRules none;
    return s.browser ? *s.browser : none;
}

Routed refusedWrite(HttpAnswer answer, const QString& source, const QString& cause,
                    bool tokenWrong = false) {
    // The write stays empty, so RequestDoor sends this answer and traces the cause instead of
    // carrying anything out.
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
    // Browser rules come before the access check, so a request they refuse is never counted as a
    // wrong token, whatever token it carries.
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
    // A snapshot without access settings is judged by a default WriteAccess rather than skipping
    // the check.
    const WriteAccess::Verdict access = (s.access ? *s.access : none).check(request);
    if (access == WriteAccess::Verdict::Allowed)
        return std::nullopt;
    // Only the TokenWrong verdict sets the flag that makes RequestDoor count a failure against the
    // address. refusal() is dereferenced unchecked, so it must have an answer for every verdict
    // but Allowed.
    return refusedWrite(*refusal(access, json), source, WriteAccess::causeOf(access),
                        access == WriteAccess::Verdict::TokenWrong);
}

// The values of the entries named like one of `names` in any letter case ("name=value"; a
// bare "name" has the empty value, which SetTrafficState reads as 0000).
QStringList valuesNamed(const QStringList& params, std::initializer_list<QStringView> names) {
    QStringList values;
    for (const QString& entry : params) {
        // The split is at the first equals sign: "state=a=b" gives the value "a=b".
        const qsizetype eq = entry.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(entry) : QStringView(entry).left(eq);
        for (const QStringView wanted : names) {
            if (asciiEqualsNoCase(name, wanted)) {
                values << (eq < 0 ? QString() : entry.mid(eq + 1));
                // One entry gives at most one value, even if two wanted names should match it.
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
    // Values are compared as text: "SetTrafficState=0101" beside "settrafficstate=0000" is
    // ambiguous, and so is a bare key beside "0000", although both read as 0000. The same value
    // twice is not.
    QStringList values = valuesNamed(request.params, {u"SetTrafficState"});
    // A form body is already among the parameters; reading it again here would only repeat its
    // values.
    if (!request.body.isEmpty() &&
        !hasContentType(request.contentType, "application/x-www-form-urlencoded"))
        values << valuesNamed(parameterList(QString::fromLatin1(request.body)),
                              {u"SetTrafficState"});
    // With no values the loop does not run, so front() is never called on an empty list.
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
    // The rules go first, so a client without access learns nothing about its body: it gets the
    // access refusal even when the type or size is wrong too.
    if (std::optional<Routed> refused = refusedByRules(request, s, source, true))
        return refused;
    if (!hasContentType(request.contentType, "application/json"))
        return refusedWrite(
            errorAnswer(415, QStringLiteral("Content-Type must be application/json")), source,
            QStringLiteral("415 not JSON"));
    if (request.body.size() > MaxBodyBytes)
        return refusedWrite(errorAnswer(413, QStringLiteral("body too large")), source,
                            QStringLiteral("413 body too large"));
    return std::nullopt;
}

Routed answerLights(const HttpRequestInfo& request, const StationSnapshot& s) {
    // The table lets only GET, HEAD and PUT through to here, so whatever is not a read is the PUT.
    if (isRead(request))
        return {jsonAnswer(200, lightsJson(s)), {}, {}};
    const QString source = QStringLiteral("api ") + request.peer;
    if (std::optional<Routed> refused = refusedJsonWrite(request, s, source))
        return *refused;
    const LightsBody body = parseLightsBody(request.body);
    // An empty error is the parser's sign of success; body.state may be used only after this
    // check.
    if (!body.error.isEmpty())
        return refusedWrite(errorAnswer(400, body.error), source, QStringLiteral("400 bad body"));
    // The query is no part of the write: one that names another state is ambiguous.
    for (const QString& value :
         valuesNamed(parameterList(request.query), {u"state", u"SetTrafficState"})) {
        // A query of "?state=0000" with a body naming 0101 is refused, while "?state=0101" agrees
        // with that body and passes. A bare "?state" counts as the empty value.
        if (value != body.state)
            return refusedWrite(
                errorAnswer(400, QStringLiteral("the query and the body name different states")),
                source, QStringLiteral("400 ambiguous"));
    }
    // The answer is left empty: the client hears the outcome from the main thread once the lights
    // have dealt with the command.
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
    // The weighing is set by name because it follows members that stay empty; RequestDoor hands it
    // to the registrar.
    Routed routed;
    routed.weighing = WeighingWrite{body.ref, body.vehicle, body.waitMs, source};
    return routed;
}

// GET /api/sequence from the snapshot; PUT switches it, a write under the same rules.
Routed answerSequence(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point) {
    if (isRead(request))
        return {jsonAnswer(200, sequenceJson(s)), {}, {}};
    const QString source = QStringLiteral("api ") + request.peer;
    if (std::optional<Routed> refused = refusedJsonWrite(request, s, source))
        return *refused;
    const SequenceBody body = parseSequenceBody(request.body);
    if (!body.error.isEmpty())
        return refusedWrite(errorAnswer(400, body.error), source, QStringLiteral("400 bad body"));
    Routed routed;
    // Only the wish is recorded here. The switch on the main thread may still refuse it.
    routed.sequence = SequenceWrite{body.automatic, source};
    return routed;
}

HttpAnswer metricsAnswer(const StationSnapshot& s, Clock::time_point now) {
    HttpAnswer answer;
    // The content type is a string view, so its length is passed along instead of relying on a
    // terminating null.
    answer.contentType =
        QByteArray(metrics::ContentType.data(), qsizetype(metrics::ContentType.size()));
    // A snapshot without metrics gives an empty body, not an error status.
    if (s.metrics)
        answer.body = QByteArray::fromStdString(s.metrics->exposition(s, now));
    // Metrics are true only for the moment they are read, so caches must not keep them.
    answer.headers.emplaceBack("Cache-Control", "no-store");
    return answer;
}

HttpAnswer healthAnswer(const StationSnapshot& s, Clock::time_point now) {
    // Status and body come from one evaluation, so they cannot contradict each other.
    const Health health = healthOf(s, now);
    return jsonAnswer(healthStatus(health), healthJson(health));
}

Routed answered(HttpAnswer answer) {
    // With no write and no refusal, forMainThread() is false and the answer can be sent as it is.
    return {std::move(answer), {}, {}};
}

Routed answerPanel(const HttpRequestInfo&, const StationSnapshot&, Clock::time_point) {
    return answered(panelAnswer());
}

Routed answerEvents(const HttpRequestInfo&, const StationSnapshot&, Clock::time_point) {
    HttpAnswer stream;
    // The flag alone marks the answer as an event stream; no body is made here.
    stream.eventStream = true;
    return answered(stream);
}

Routed answerLightsPath(const HttpRequestInfo& request, const StationSnapshot& s,
                        Clock::time_point) {
    return answerLights(request, s);
}

Routed answerWeighingsPath(const HttpRequestInfo& request, const StationSnapshot& s,
                           Clock::time_point) {
    // The method was matched against the row as sent, so lower-case "post" has already got 405.
    if (request.method == u"POST")
        return answerRegistration(request, s);
    return answered(weighingsAnswer(request, s));
}

// /api/weighings/<id> and /api/weighings/<id>/receipt.
Routed answerWeighingPath(const HttpRequestInfo& request, const StationSnapshot& s,
                          Clock::time_point) {
    // 15 is the length of "/api/weighings/" and 8 that of "/receipt": "/api/weighings/42/receipt"
    // becomes "42/receipt", then "42". Change the numbers together with the path.
    // "/api/weighings/receipt" leaves "receipt", which has no slash before it and is taken as an
    // id.
    QStringView id = QStringView(request.path).mid(15);
    if (id.endsWith(u"/receipt")) {
        id.chop(8);
        // The lambda keeps its own hold on the identity and passes a plain pointer on, which is
        // null when the snapshot has none.
        return answered(weighingAnswer(id, s, [identity = s.identity](const RegisteredWeighing& w) {
            return receiptAnswer(w, identity.get());
        }));
    }
    return answered(weighingAnswer(id, s));
}

Routed answerIdentity(const HttpRequestInfo&, const StationSnapshot& s, Clock::time_point) {
    return answered(identityAnswer(s));
}

Routed answerJournal(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point) {
    return answered(journalAnswer(request, s));
}

Routed answerMetrics(const HttpRequestInfo&, const StationSnapshot& s, Clock::time_point now) {
    return answered(metricsAnswer(s, now));
}

Routed answerHealth(const HttpRequestInfo&, const StationSnapshot& s, Clock::time_point now) {
    return answered(healthAnswer(s, now));
}

Routed answerStatus(const HttpRequestInfo&, const StationSnapshot& s, Clock::time_point now) {
    return answered(jsonAnswer(200, statusJson(s, now)));
}

Routed answerWeight(const HttpRequestInfo&, const StationSnapshot& s, Clock::time_point now) {
    return answered(jsonAnswer(200, weightJson(s, now)));
}

Routed noSuchEndpoint(const HttpRequestInfo&, const StationSnapshot&, Clock::time_point) {
    return answered(errorAnswer(404, QStringLiteral("no such endpoint")));
}

using Match = Route::Match;

// Every path beyond the classic keys, first match wins: the one table the router, the test
// of an API path, the test of a write and the metrics' path groups read. A new endpoint is
// one row here and its handler.
constexpr Route Routes[] = {
    {"/api/status", Match::Exact, "GET, HEAD", "", "api", answerStatus},
    {"/api/weight", Match::Exact, "GET, HEAD", "", "api", answerWeight},
    {"/api/lights", Match::Exact, "GET, HEAD, PUT", "PUT", "api", answerLightsPath},
    {"/api/events", Match::Exact, "GET", "", "events", answerEvents},
    {"/api/journal", Match::Exact, "GET, HEAD", "", "api", answerJournal},
    {"/api/health", Match::Exact, "GET, HEAD", "", "health", answerHealth},
    {"/api/weighings", Match::Exact, "GET, HEAD, POST", "POST", "api", answerWeighingsPath},
    {"/api/weighings/", Match::Prefix, "GET, HEAD", "", "api", answerWeighingPath},
    {"/api/identity", Match::Exact, "GET, HEAD", "", "api", answerIdentity},
    {"/api/sequence", Match::Exact, "GET, HEAD, PUT", "PUT", "api", answerSequence},
    {"/panel", Match::Exact, "GET, HEAD", "", "panel", answerPanel},
    {"/metrics", Match::Exact, "GET, HEAD", "", "metrics", answerMetrics},
    // Any other path under /api: 404 whatever the method.
    {"/api", Match::Exact, "", "", "api", noSuchEndpoint},
    {"/api/", Match::Prefix, "", "", "api", noSuchEndpoint},
};

QLatin1StringView latin1(std::string_view text) {
    // The result only views the text, so the text must outlive it; the table's strings are
    // literals and do.
    return QLatin1StringView(text.data(), qsizetype(text.size()));
}

// Whether the list of methods ("GET, HEAD, PUT") names `method` as sent.
bool namesMethod(std::string_view methods, QStringView method) {
    while (!methods.empty()) {
        const std::size_t comma = methods.find(',');
        // Without a comma find() gives npos, and substr then takes the whole rest: the last or
        // only method.
        const std::string_view one = methods.substr(0, comma);
        if (method == latin1(one))
            return true;
        if (comma == std::string_view::npos)
            break;
        // The list must be separated by exactly a comma and one space. From "GET, HEAD, PUT" the
        // first step removes 3 + 2 characters and leaves "HEAD, PUT".
        methods.remove_prefix(comma + 2); // ", "
    }
    return false;
}

bool matches(const Route& r, std::string_view path) {
    return r.match == Match::Exact ? path == r.path : path.starts_with(r.path);
}

bool matches(const Route& r, QStringView path) {
    return r.match == Match::Exact ? path == latin1(r.path) : path.startsWith(latin1(r.path));
}

// The order of the rows decides: "/api/weighings/7" meets its own prefix row before the catch-all
// "/api/", which must stay last. "/apix" matches no row and so belongs to the classic keys. The
// pointer returned is into the constant table and stays valid.
template <class Path> const Route* routeOf(Path path) {
    for (const Route& r : Routes) {
        if (matches(r, path))
            return &r;
    }
    return nullptr;
}

Routed routeApi(const Route& r, const HttpRequestInfo& request, const StationSnapshot& s,
                Clock::time_point now) {
    // The catch-all rows have no methods and skip this check, so an unknown endpoint gives 404 and
    // not 405.
    if (!r.methods.empty() && !namesMethod(r.methods, request.method))
        return answered(methodNotAllowed(r.methods.data()));
    return r.handle(request, s, now);
}

// Whether any key is SetTrafficState: such a request goes to the main thread whole, so that
// its keys keep their order of effects.
bool setsLights(const QStringList& params) {
    for (const QString& entry : params) {
        // Without an equals sign indexOf gives -1, and left(-1) is the whole entry, so a bare key
        // counts too. Unlike in valuesNamed, the letter case must match.
        if (QStringView(entry).left(entry.indexOf(u'=')) == u"SetTrafficState")
            return true;
    }
    return false;
}

// GetWeight: the weight's text while it is current, else 503 with the reason.
KeyAnswer weightKey(const StationSnapshot& s, Clock::time_point now) {
    // A stale weight is never given out as a number; the client gets the reason instead.
    if (!s.weightCurrent(now))
        return {503, QStringLiteral("No current weight: ") + s.staleReason(now)};
    return {200, s.weightText};
}

} // namespace

std::span<const Route> routeTable() {
    return Routes;
}

const Route* findRoute(std::string_view path) {
    return routeOf(path);
}

const Route* findRoute(QStringView path) {
    return routeOf(path);
}

bool isApiPath(QStringView path) {
    return findRoute(path) != nullptr;
}

bool isWrite(const Route& r, QStringView method) {
    // The check for an empty writeMethod keeps a request with an empty method from counting as a
    // write on a path that only reads.
    return !r.writeMethod.empty() && method == latin1(r.writeMethod);
}

// The kind of path, the ambiguity and whether it is a write are settled before any refusal,
// because even a refused host needs them for the form of its answer and for its trace.
Routed route(const HttpRequestInfo& request, const StationSnapshot& s, Clock::time_point now) {
    const Route* const apiRoute = findRoute(request.path);
    const bool api = apiRoute != nullptr;
    // Another method on a classic path never writes: the classic empty 200 (a browser's
    // request comes here only to meet the Host rule).
    const bool classic = !api && isClassicMethod(request.method);
    const bool ambiguous = classic && ambiguousState(request);
    // An ambiguous request counts as a write even if no key has the exact spelling:
    // "settrafficstate=0101" and "settrafficstate=0000" together are refused, not answered as a
    // read.
    const bool writes = api ? isWrite(*apiRoute, request.method)
                            : classic && (ambiguous || setsLights(request.params));
    const QString source = (api ? QStringLiteral("api ") : QStringLiteral("http ")) + request.peer;
    if (browserRules(s).checkHost(request) != BrowserRules::Verdict::Allowed) {
        Routed refused{misdirected(api), {}, {}};
        // Only a refused write leaves a trace; a refused read gets the 421 and never reaches the
        // main thread.
        if (writes)
            refused.refused =
                RefusedWrite{source, BrowserRules::causeOf(BrowserRules::Verdict::HostRefused)};
        return refused;
    }
    if (api)
        return routeApi(*apiRoute, request, s, now);
    if (!classic)
        return {HttpAnswer(), {}, {}};
    if (writes) {
        // HEAD stops here before the access rules, so it gets 405 whatever its token and adds no
        // failure to the throttle.
        if (request.method.compare(u"HEAD", Qt::CaseInsensitive) == 0) {
            HttpAnswer answer(405, QStringLiteral("Method Not Allowed"));
            answer.headers.emplaceBack("Allow", "GET, POST");
            return refusedWrite(std::move(answer), source, QStringLiteral("405 HEAD"));
        }
        if (std::optional<Routed> refused = refusedByRules(request, s, source, false))
            return *refused;
        // Ambiguity is reported only to a client that passed the access rules.
        if (ambiguous)
            return refusedWrite(HttpAnswer(400, QStringLiteral("Ambiguous SetTrafficState")),
                                source, QStringLiteral("400 ambiguous"));
        // All keys go along in their order, reads included, so that a GetTrafficState after a
        // SetTrafficState is answered after it. The state field stays empty for this door.
        return {{}, LightsWrite{LightsWrite::Door::ClassicKeys, {}, request.params, source}, {}};
    }
    // All keys of a pure read are answered from one snapshot and one time. Requests that set the
    // lights returned above; the third action answers 500 rather than changing anything.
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
    // Here now() is called afresh for each key that reads, because a SetTrafficState earlier in
    // the same request may have changed what the next key should see.
    const HttpKeyActions actions{
        [&now] { return weightKey(now(), Clock::now()); },
        [&now] { return now().lights; },
        setTraffic,
    };
    return answerHttpKeys(params, actions);
}

} // namespace kelvarin
