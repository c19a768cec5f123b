// The one router, without sockets: a request and a snapshot in, an answer or a light write
// out, for the classic keys and the JSON interface alike.

#include "station/Router.h"
#include "station/WriteAccess.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// Lets QtTest carry whole requests in a data column. The macro has to stand at global scope, which
// is why it comes before the using directive and spells the namespace out.
Q_DECLARE_METATYPE(kelvarin::HttpRequestInfo)

using namespace kelvarin;
using Clock = StationSnapshot::Clock;

namespace {

// Taken once and passed to route() as the current time, so ages are exact however slowly the tests
// run: a reply decoded at Now minus 100 ms is reported as 100 ms old.
const Clock::time_point Now = Clock::now();

// The station's state the rows are answered from: a weight of 12,34 decoded 100 ms ago on
// an open, polled line, MaxAgeMs 1000, lights 0110.
StationSnapshot snapshot(const QString& access = {}) {
    // The text has a comma and the number a point, so a row shows which of the two an answer was
    // built from. Both access prefixes below are six characters long, so mid(6) leaves just the
    // value: "token:s3" gives the token s3.
    StationSnapshot s;
    s.weightText = QStringLiteral("12,34");
    s.weightValue = 12.34;
    s.weightSeq = 7;
    s.decodedAt = Now - std::chrono::milliseconds(100);
    s.portOpen = true;
    s.polling = true;
    s.maxAgeMs = 1000;
    s.lights = QStringLiteral("0110");
    s.lineState = QStringLiteral("open");
    // "token:<t>" asks for a token, "allow:<list>" limits the addresses.
    if (access.startsWith(u"token:"))
        s.access = std::make_shared<WriteAccess>(access.mid(6), QString());
    else if (access.startsWith(u"allow:"))
        s.access = std::make_shared<WriteAccess>(QString(), access.mid(6));
    return s;
}

// Builds a request as route() receives it, already parsed. The query is stored raw and split at
// each &, with order, case and repeats kept. The body is stored beside it and not merged into the
// parameters. Host and origin are left unset; refusalCauses_data fills them in for its browser
// row.
HttpRequestInfo request(const QString& method, const QString& path, const QString& query,
                        const QByteArray& body = {}, const QByteArray& contentType = {}) {
    HttpRequestInfo r;
    r.method = method;
    r.version = QStringLiteral("HTTP/1.1");
    r.path = path;
    r.query = query;
    r.rawParams = query;
    // Splitting an empty query would give a list with one empty entry instead of an empty list.
    if (!query.isEmpty())
        r.params = query.split(u'&');
    // The peer lies inside the allow list of the permitted write row and outside the one used by
    // the refused rows.
    r.peer = QStringLiteral("10.0.0.5");
    r.body = body;
    r.contentType = contentType;
    return r;
}

} // namespace

// Calls the router's functions directly with values, so no server has to run. Slots ending in
// _data supply the rows for the slot named before the suffix. The answers and refusalCauses slots
// expect no write intent, and writes expects one; classicKeysFollowTheWrite covers the later step,
// where such an intent is carried out.
class RouterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The route table is what docs/api.md says of each path: its methods, whether it reads
    // or which method writes, and its metrics group, row by row in order; and each endpoint
    // the docs list ("PUT /api/lights") is taken by its path's row.
    void routeTableIsDocumented() {
        QFile file(QStringLiteral(KELVARIN_SOURCE_DIR "/docs/api.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString docs = QString::fromUtf8(file.readAll());
        // A string_view need not end in a zero byte, so its length is passed along.
        const auto text = [](std::string_view v) {
            return QString::fromLatin1(v.data(), qsizetype(v.size()));
        };
        QStringList documented;
        // Matches only complete table rows of the route table's form: path, methods, read or
        // writes, group. The other tables in the document have different columns and fall through.
        static const QRegularExpression pathRow(
            QStringLiteral("^\\| `(/[^`]*)` \\| (`[^`]*`|any \\(404\\)) \\| (read|`\\w+` writes) "
                           "\\| `(\\w+)` \\|$"),
            QRegularExpression::MultilineOption);
        for (const auto& m : pathRow.globalMatch(docs))
            documented << m.captured(0);
        // Rebuilds each documentation row from the route table, character for character, so that
        // both sides can be compared as text. A prefix route shows an ellipsis after its path, and
        // a route without methods shows "any (404)".
        QStringList table;
        for (const Route& r : routeTable()) {
            const QString path =
                text(r.path) + (r.match == Route::Match::Prefix ? QStringLiteral("…") : QString());
            const QString methods =
                r.methods.empty() ? QStringLiteral("any (404)") : u'`' + text(r.methods) + u'`';
            const QString kind = r.writeMethod.empty()
                                     ? QStringLiteral("read")
                                     : u'`' + text(r.writeMethod) + QStringLiteral("` writes");
            table << QStringLiteral("| `%1` | %2 | %3 | `%4` |")
                         .arg(path, methods, kind, text(r.group));
            // The methods a row names are the ones that reach its handler, and a write's
            // method is among them.
            if (!r.writeMethod.empty())
                QVERIFY(text(r.methods).split(QStringLiteral(", ")).contains(text(r.writeMethod)));
        }
        // Comparing the lists whole catches a missing row, an extra one and a changed order alike.
        // An expression that matched nothing would fail here too, as long as the table has rows.
        QCOMPARE(documented, table);

        // The path group ends at a space or a question mark, so an endpoint documented with a
        // query is looked up by its path alone.
        static const QRegularExpression endpoint(
            QStringLiteral("^\\| `(GET|HEAD|PUT|POST|DELETE) (/[^` ?]*)[^`]*` \\|"),
            QRegularExpression::MultilineOption);
        // The station's endpoints: the table under "### Endpoints" (the office program's are
        // documented further on).
        const qsizetype from = docs.indexOf(QStringLiteral("### Endpoints"));
        QVERIFY(from >= 0);
        // Cuts the text at the next heading of whatever level, so endpoints listed further down
        // are not looked up in this table.
        const QString stationEndpoints =
            docs.mid(from, docs.indexOf(QStringLiteral("\n#"), from + 1) - from);
        int endpoints = 0;
        for (const auto& m : endpoint.globalMatch(stationEndpoints)) {
            ++endpoints;
            // A documented placeholder is no real path; a concrete number takes its place before
            // the lookup.
            const QString path = m.captured(2).replace(QStringLiteral("<id>"), QStringLiteral("7"));
            const Route* r = findRoute(QStringView(path));
            // The pointer is tested first because findRoute may return null for a path no row
            // takes; QVERIFY2 then leaves the slot, so the dereference below is not reached.
            QVERIFY2(r && text(r->methods).split(QStringLiteral(", ")).contains(m.captured(1)),
                     qPrintable(m.captured(0)));
            // Ties the write flag to the method: for these endpoints PUT and POST must count as
            // writes, and GET, HEAD and DELETE must not.
            QCOMPARE(isWrite(*r, m.captured(1)),
                     m.captured(1) == u"PUT" || m.captured(1) == u"POST");
        }
        // Guards against a loop that passes because it found nothing, for example after the
        // table's layout has changed.
        QVERIFY(endpoints >= 10);
    }

    void answers_data() {
        QTest::addColumn<HttpRequestInfo>("req");
        QTest::addColumn<QString>("access");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");       // the classic answer's text
        QTest::addColumn<QByteArray>("bodyHas"); // a part of the JSON or page body
        QTest::addColumn<QByteArray>("header");  // a further field the answer carries

        const QString get = QStringLiteral("GET");
        QTest::newRow("GetWeight") << request(get, "/", "GetWeight") << "" << 200 << "12,34"
                                   << QByteArray() << QByteArray();
        QTest::newRow("GetTrafficState") << request(get, "/", "GetTrafficState") << "" << 200
                                         << "0110" << QByteArray() << QByteArray();
        // Both keys are read but only the last one's answer is returned: the weight, not 0110. The
        // path plays no part for classic keys outside the API.
        QTest::newRow("last key answers") << request(get, "/x/y", "GetTrafficState&GetWeight") << ""
                                          << 200 << "12,34" << QByteArray() << QByteArray();
        QTest::newRow("no key") << request(get, "/", "a=1") << "" << 200 << "" << QByteArray()
                                << QByteArray();
        // A lone key in the wrong case is neither a read nor a write, so the answer is the same
        // empty 200 as for an unknown key.
        QTest::newRow("keys are case-sensitive")
            << request(get, "/", "getweight&settrafficstate=1111") << "" << 200 << ""
            << QByteArray() << QByteArray();
        QTest::newRow("POST keys as GET") << request("POST", "/", "GetTrafficState") << "" << 200
                                          << "0110" << QByteArray() << QByteArray();
        QTest::newRow("write from a refused address")
            << request(get, "/", "SetTrafficState=1000") << "allow:192.168.0.0/16" << 403
            << "Forbidden" << QByteArray() << QByteArray();
        // The write key puts the whole request behind the token. The weight, which needs no token
        // by itself, is not returned either.
        QTest::newRow("write without the token")
            << request(get, "/", "GetWeight&SetTrafficState=1000") << "token:s3" << 401
            << "Unauthorized" << QByteArray() << QByteArray("WWW-Authenticate");
        QTest::newRow("api weight") << request(get, "/api/weight", "") << "" << 200 << ""
                                    << QByteArray("\"value\":12.34") << QByteArray("Cache-Control");
        // The age is Now minus decodedAt, exactly 100. A HEAD request still gets its body from
        // route(); the test sees the answer before it is sent.
        QTest::newRow("api status") << request("HEAD", "/api/status", "") << "" << 200 << ""
                                    << QByteArray("\"weight\":{\"ageMs\":100") << QByteArray();
        QTest::newRow("api lights read") << request(get, "/api/lights", "") << "" << 200 << ""
                                         << QByteArray("\"state\":\"0110\"") << QByteArray();
        QTest::newRow("api lights POST")
            << request("POST", "/api/lights", "") << "" << 405 << ""
            << QByteArray("{\"error\":\"method not allowed\"}") << QByteArray("Allow");
        // The body would be a valid change, but its content type is text/plain, so the request
        // ends with 415 and the state is not applied.
        QTest::newRow("api lights, not JSON")
            << request("PUT", "/api/lights", "", "{\"state\":\"1000\"}", "text/plain") << "" << 415
            << "" << QByteArray("{\"error\":") << QByteArray();
        QTest::newRow("api lights, bad state")
            << request("PUT", "/api/lights", "", "{\"state\":\"2\"}", "application/json") << ""
            << 400 << "" << QByteArray("{\"error\":") << QByteArray();
        QTest::newRow("api lights, refused address")
            << request("PUT", "/api/lights", "", "{\"state\":\"1000\"}", "application/json")
            << "allow:192.168.0.0/16" << 403 << ""
            << QByteArray("{\"error\":\"this address may not change the lights\"}") << QByteArray();
        // Under /api/ an unknown path ends in 404 even though the query carries a complete classic
        // write.
        QTest::newRow("api keys are not classic keys")
            << request(get, "/api/nothing", "SetTrafficState=1111") << "" << 404 << ""
            << QByteArray("{\"error\":\"no such endpoint\"}") << QByteArray();
        QTest::newRow("panel") << request(get, "/panel", "") << "" << 200 << ""
                               << QByteArray("<!DOCTYPE html>") << QByteArray("X-Frame-Options");
        // Ambiguous writes: a filter in front of the station may have read the other value.
        QTest::newRow("classic, two values")
            << request(get, "/", "SetTrafficState=1111&SetTrafficState=0000") << "" << 400
            << "Ambiguous SetTrafficState" << QByteArray() << QByteArray();
        // The query says 0000 and the body 1111. The body counts for the comparison although its
        // type is not that of a form.
        QTest::newRow("classic, a body of another type disagrees")
            << request("POST", "/", "SetTrafficState=0000", "SetTrafficState=1111", "text/plain")
            << "" << 400 << "Ambiguous SetTrafficState" << QByteArray() << QByteArray();
        // Two spellings that differ in case are compared as one name. A single one of them would
        // be ignored, but two with different values are refused.
        QTest::newRow("classic, two values, no exact key")
            << request(get, "/", "settrafficstate=1111&SETTRAFFICSTATE=0000") << "" << 400
            << "Ambiguous SetTrafficState" << QByteArray() << QByteArray();
        // A bare key counts as a value of its own, different from 0001.
        QTest::newRow("classic, a value and the bare key")
            << request(get, "/", "SetTrafficState=0001&SetTrafficState") << "" << 400
            << "Ambiguous SetTrafficState" << QByteArray() << QByteArray();
        QTest::newRow("api, a name given twice")
            << request("PUT", "/api/lights", "", "{\"state\":\"0000\",\"st\\u0061te\":\"1111\"}",
                       "application/json")
            << "" << 400 << "" << QByteArray("{\"error\":\"\\\"state\\\" given more than once\"}")
            << QByteArray();
        // The query's name is matched without regard to case: State=1111 contradicts the body's
        // 0000.
        QTest::newRow("api, the query names another state")
            << request("PUT", "/api/lights", "State=1111", "{\"state\":\"0000\"}",
                       "application/json")
            << "" << 400 << "" << QByteArray("the query and the body name different states")
            << QByteArray();
        QTest::newRow("another method: the classic empty answer, never a write")
            << request("PUT", "/", "SetTrafficState=1111") << "" << 200 << "" << QByteArray()
            << QByteArray();
        QTest::newRow("HEAD never writes")
            << request("HEAD", "/", "SetTrafficState=1111") << "" << 405 << "Method Not Allowed"
            << QByteArray() << QByteArray("Allow");
    }

    // A request that only reads, or a write refused before it starts: answered at once.
    void answers() {
        QFETCH(HttpRequestInfo, req);
        QFETCH(QString, access);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QByteArray, bodyHas);
        QFETCH(QByteArray, header);
        const Routed routed = route(req, snapshot(access), Now);
        // Checked first in each row: whatever the status, no light change may leave the router
        // here.
        QVERIFY(!routed.write);
        QCOMPARE(routed.answer.status, status);
        QCOMPARE(routed.answer.text, text);
        // Rows without an expected part pass this line, since an empty byte array is contained in
        // every other.
        QVERIFY2(routed.answer.body.contains(bodyHas), routed.answer.body.constData());
        // Only the presence of the field's name is tested; its value is left open.
        if (!header.isEmpty()) {
            bool found = false;
            for (const auto& field : routed.answer.headers)
                found = found || field.first == header;
            QVERIFY(found);
        }
    }

    // A weight that is not current is never served as live.
    void staleWeight_data() {
        QTest::addColumn<bool>("portOpen");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<QString>("text");
        // The weight is just 100 ms old, well within MaxAgeMs, yet a closed port alone makes it
        // not current.
        QTest::newRow("port closed") << false << true << 100 << "No current weight: port not open";
        // At 2000 ms the weight is also too old, but the answer names the polling: that cause is
        // reported ahead of the age.
        QTest::newRow("polling off")
            << true << false << 2000 << "No current weight: polling is off";
        QTest::newRow("too old") << true << true << 2000
                                 << "No current weight: last reply 2000 ms ago";
    }

    void staleWeight() {
        QFETCH(bool, portOpen);
        QFETCH(bool, polling);
        QFETCH(int, ageMs);
        QFETCH(QString, text);
        StationSnapshot s = snapshot();
        s.portOpen = portOpen;
        s.polling = polling;
        s.decodedAt = Now - std::chrono::milliseconds(ageMs);
        // GetWeight comes last, so its 503 is the answer to the whole request, although
        // GetTrafficState before it could be answered.
        const Routed routed = route(request("GET", "/", "GetTrafficState&GetWeight"), s, Now);
        QCOMPARE(routed.answer.status, 503);
        QCOMPARE(routed.answer.text, text);
    }

    void writes_data() {
        QTest::addColumn<HttpRequestInfo>("req");
        QTest::addColumn<QString>("access");
        QTest::addColumn<int>("door");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("source");

        // The door travels as an int, which QtTest can store and print without the enum being
        // registered.
        const int classic = int(LightsWrite::Door::ClassicKeys);
        const int api = int(LightsWrite::Door::Api);
        // All keys go along with the write, in their order, because the answer comes from the last
        // key and the lights may be read before and after the change. The state stays empty: the
        // value is still inside the parameters.
        QTest::newRow("classic key, keys kept in order")
            << request("GET", "/", "GetWeight&SetTrafficState=1000&GetTrafficState") << ""
            << classic << "" << QStringList{"GetWeight", "SetTrafficState=1000", "GetTrafficState"}
            << "http 10.0.0.5";
        // The value is checked where it is carried out, so that it is logged there.
        QTest::newRow("classic key, bad value")
            << request("GET", "/", "SetTrafficState=12") << "" << classic << ""
            << QStringList{"SetTrafficState=12"} << "http 10.0.0.5";
        // The key without a value still makes the request a write, so it is passed on rather than
        // answered as a read.
        QTest::newRow("classic key, allowed address")
            << request("GET", "/", "SetTrafficState") << "allow:10.0.0.0/8" << classic << ""
            << QStringList{"SetTrafficState"} << "http 10.0.0.5";
        // Repeats are harmless when their values agree. The check ignores case, but the parameters
        // are passed on exactly as they were spelled.
        QTest::newRow("classic, a value given twice alike")
            << request("GET", "/", "SetTrafficState=1000&settrafficstate=1000") << "" << classic
            << "" << QStringList{"SetTrafficState=1000", "settrafficstate=1000"} << "http 10.0.0.5";
        // The name x appears three times, each time in a different object, so none of them is a
        // repeat. The query gives the same state as the body, 0001, and causes no conflict.
        QTest::newRow("api, nested names alike in two objects")
            << request("PUT", "/api/lights", "state=0001",
                       "{\"a\":{\"x\":1},\"b\":{\"x\":[{\"x\":2}]},\"state\":\"0001\"}",
                       "application/json")
            << "" << api << "0001" << QStringList{} << "api 10.0.0.5";
        // A charset after the media type does not turn the request away. Here the state is already
        // taken out of the body, so the parameters stay empty and the source begins with "api".
        QTest::newRow("api") << request("PUT", "/api/lights", "", "{\"state\":\"0001\"}",
                                        "application/json; charset=utf-8")
                             << "" << api << "0001" << QStringList{} << "api 10.0.0.5";
    }

    // An ambiguous write that the browser rules, the address or the token refuse is refused
    // for that: the checks of who may write come before the checks of what is written.
    void refusalCauses_data() {
        QTest::addColumn<HttpRequestInfo>("req");
        QTest::addColumn<QString>("access");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("cause");

        // Every row carries this contradiction, so the cause that comes back shows which check
        // answered first.
        const QString twice = QStringLiteral("SetTrafficState=1111&SetTrafficState=0000");
        // The origin names another host than the one the request was sent to, which marks a call
        // made by a page from elsewhere.
        HttpRequestInfo foreign = request("GET", "/", twice);
        foreign.host = "10.0.0.1:17000";
        foreign.origin = "http://attacker.example";
        QTest::newRow("browser of another page") << foreign << "" << 403 << "403 foreign origin";
        QTest::newRow("refused address") << request("GET", "/", twice) << "allow:192.168.0.0/16"
                                         << 403 << "403 address not allowed";
        QTest::newRow("no token") << request("GET", "/", twice) << "token:s3" << 401
                                  << "401 token missing";
        QTest::newRow("wrong token")
            << request("GET", "/", twice + "&token=x") << "token:s3" << 401 << "401 wrong token";
        // With the right token the request gets past the checks of the caller, and only then does
        // the contradiction between 1111 and 0000 decide, with 400.
        QTest::newRow("allowed: ambiguous")
            << request("GET", "/", twice + "&token=s3") << "token:s3" << 400 << "400 ambiguous";
    }

    void refusalCauses() {
        QFETCH(HttpRequestInfo, req);
        QFETCH(QString, access);
        QFETCH(int, status);
        QFETCH(QString, cause);
        const Routed routed = route(req, snapshot(access), Now);
        QVERIFY(!routed.write);
        // A refusal comes with its cause beside the answer. QVERIFY leaves the slot when it is
        // absent, so the cause is read only if it exists. Two refusals share the status 403 and
        // two share 401; only the cause tells them apart.
        QVERIFY(routed.refused);
        QCOMPARE(routed.answer.status, status);
        QCOMPARE(routed.refused->cause, cause);
    }

    // A permitted change: a write intent for the main thread, with who asked.
    void writes() {
        QFETCH(HttpRequestInfo, req);
        QFETCH(QString, access);
        QFETCH(int, door);
        QFETCH(QString, state);
        QFETCH(QStringList, params);
        QFETCH(QString, source);
        const Routed routed = route(req, snapshot(access), Now);
        // Must come before the lines below, which read through routed.write.
        QVERIFY(routed.write);
        QCOMPARE(int(routed.write->door), door);
        QCOMPARE(routed.write->state, state);
        QCOMPARE(routed.write->params, params);
        QCOMPARE(routed.write->source, source);
    }

    // On the main thread the classic keys read what the station is at each key: a key after
    // SetTrafficState sees the lights it set.
    void classicKeysFollowTheWrite() {
        // One snapshot plays the live station: the first callback returns a copy of it at each
        // call, and the second changes its lights.
        StationSnapshot s = snapshot();
        QStringList calls;
        // The lights start as 0110, the write sets 1001, and the last key reads the snapshot
        // again. One copy taken at the start would answer 0110 at the end.
        const KeyAnswer answer = answerClassicKeys(
            {"GetTrafficState", "SetTrafficState=1001", "GetTrafficState"}, [&s] { return s; },
            [&](QStringView value) {
                calls << value.toString();
                s.lights = value.toString();
                return KeyAnswer{200, QStringLiteral("Success")};
            });
        QCOMPARE(calls, QStringList{"1001"});
        // The answer is the last key's, not the "Success" of the write. The extra parentheses keep
        // the macro from splitting its argument at the comma inside the braces.
        QCOMPARE(answer, (KeyAnswer{200, QStringLiteral("1001")}));
    }
};

QTEST_GUILESS_MAIN(RouterTest)
#include "tst_router.moc"
