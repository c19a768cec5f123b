// The JSON interface through the real server on loopback: each endpoint's status and JSON,
// the errors, the stable mark, the write that shares the classic key's rules, who may
// write (the token in both forms, AllowWrite), where the server listens (Bind), and the
// live events with real stream clients.

#include "protocol/Packet.h"
#include "station/RequestDoor.h"
#include "station/StationStatus.h"
#include "support/EventClient.h"
#include "support/Hex.h"
#include "support/RawHttp.h"
#include "support/StationOnLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// Bytes that are no JSON object come out as an empty object, and a missing field then reads as 0,
// false or an empty string. A check against one of those values therefore needs another check
// beside it to prove that the field was there.
QJsonObject dataOf(const StreamEvent& event) {
    return QJsonDocument::fromJson(event.data).object();
}

// The defaults stand for no usable answer: status 0 equals no HTTP code, so a refused or silent
// connection fails the status check of a test and does not pass by chance.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QJsonObject json;
    // Finds the first line that starts with the name spelled in exactly this case. Lines are split
    // at the line feed, so each still ends in a carriage return, which trimmed() takes off:
    // "Allow: GET, HEAD" gives "GET, HEAD". An absent field gives an empty array, which
    // endpoints() relies on for the rows that expect no Allow.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed();
        }
        return {};
    }
};

Reply parse(const QByteArray& answer) {
    Reply r;
    // The prefix with its space is 9 characters long, so in "HTTP/1.1 404 Not Found" the three
    // characters from index 9 are "404". Anything that does not start that way counts as 0.
    r.status = answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    const qsizetype end = answer.indexOf("\r\n\r\n");
    r.head = answer.left(end);
    // Without a blank line the headers never ended, so there is no body. The 4 skips the two line
    // ends that make up the blank line.
    r.body = end < 0 ? QByteArray() : answer.mid(end + 4);
    // A body that is not JSON, such as the HTML of the panel page, leaves this empty without an
    // error.
    r.json = QJsonDocument::fromJson(r.body).object();
    return r;
}

// The headers are pasted in as they are, so each one passed in must end with its own CRLF; without
// it, the next header or the blank line would run into it.
QByteArray request(const QByteArray& method, const QByteArray& target,
                   const QByteArray& headers = {}, const QByteArray& body = {}) {
    QByteArray r = method + " " + target + " HTTP/1.1\r\nHost: station\r\n" + headers;
    // A PUT states its length even when it is 0, so the "no body" row sends a complete request
    // with an empty body. A GET without a body sends no length at all.
    if (!body.isEmpty() || method == "PUT")
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// The state goes into the JSON unescaped and unchecked, which lets the rows send a short or an
// empty one. Extra headers follow the content type and need their own CRLF, as for request().
QByteArray putLights(const QByteArray& state, const QByteArray& headers = {},
                     const QByteArray& target = "/api/lights") {
    return request("PUT", target, "Content-Type: application/json\r\n" + headers,
                   "{\"state\":\"" + state + "\"}");
}

// A station on a pseudo-terminal with its server on a free port; the start-up bytes are
// read away.
class ApiStation : public StationOnLine {
public:
    // `keys`: further lines of the settings file, each "[Section] Key=value".
    explicit ApiStation(const QByteArrayList& keys = {}, bool lineOpen = true, bool debug = false)
        : ApiStation(keys, lineOpen, debug, freePort()) {}

    // The host chooses the loopback address to connect to and, with it, the peer address the
    // station sees: a write through "::1" is recorded with that address as its source, and
    // AllowWrite judges by it.
    Reply ask(const QByteArray& bytes, const char* host = "127.0.0.1") {
        return parse(exchangeServing(host, port, bytes));
    }
    // The indicator answers with a weight of `hundredths` / 100.
    void indicatorReplies(int hundredths) { line.writeBytes(weightReply(hundredths)); }
    // What the line carries now: the expected count of bytes, and any byte beyond them.
    QByteArray lineBytes(qsizetype expected) {
        // Reading the expected bytes first and then serving another 50 ms lets a surplus command
        // show up as extra length. With 0 expected, it is this wait that gives an unwanted command
        // time to appear.
        const QByteArray bytes = receive(line, expected);
        serveFor(50ms);
        return bytes + line.readAvailable();
    }

    // The same number that configFor() wrote into the settings. The public constructor calls
    // freePort() once and hands the result on, because a second call could give another port than
    // the one the server listens on.
    quint16 port;
    // Stays empty when the station was built with its line closed.
    QByteArray startup;

private:
    // Static because it runs to build the argument of the base class constructor, when no member
    // of this object exists yet.
    static LineConfig configFor(const QByteArrayList& keys, bool lineOpen, bool debug,
                                quint16 port) {
        LineConfig config;
        config.autoOpen = lineOpen;
        config.debug = debug;
        config.netPort = QString::number(port);
        config.autoStartNet = true;
        for (const QByteArray& key : keys) {
            // For "[Safety] ExclusiveGreen=1" the bracket is at index 7: the section is the 6
            // characters from index 1, "Safety", and the key starts at index 9, past the bracket
            // and the space. The space is required, since it is part of what is searched for.
            const qsizetype end = key.indexOf("] ");
            const QByteArray section = key.mid(1, end - 1);
            const QByteArray line = key.mid(end + 2) + "\n";
            // Keys of Weight and Network are collected in fields of their own, without a header.
            // Another section gets its header written again with each of its keys, so two keys of
            // one section make two blocks.
            if (section == "Weight")
                config.weightKeys += line;
            else if (section == "Network")
                config.networkKeys += line;
            else
                config.extra += "[" + section + "]\n" + line;
        }
        return config;
    }
    // The base class is built before port is set, so the number has to arrive as a parameter that
    // serves both.
    ApiStation(const QByteArrayList& keys, bool lineOpen, bool debug, quint16 p)
        : StationOnLine(configFor(keys, lineOpen, debug, p)), port(p) {
        // These 17 bytes must be off the line before a test acts, or lineBytes() would count them
        // as the result of the test's own request. With the line closed nothing is sent, and
        // waiting would only run into the time limit.
        if (lineOpen)
            startup = line.readExactly(7 + 10, 2000);
    }
};

} // namespace

// Each test function, and each row of a data table, builds its own station or server, so the
// lights start at 0000 and no event number or journal record carries over. QtTest pairs a function
// with its table by name: endpoints() runs once per row of endpoints_data().
class StationApiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the first test. The application name is global to the process,
    // so it is in place before the first station is built.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void endpoints_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allow");  // the Allow field of a 405
        QTest::addColumn<QString>("lightsNow"); // the lights afterwards
        const QByteArray json = "Content-Type: application/json\r\n";
        QTest::newRow("status") << request("GET", "/api/status") << 200 << QByteArray() << "0000";
        // A parameter the endpoint does not know is ignored and does not turn the request into an
        // error or another path.
        QTest::newRow("weight") << request("GET", "/api/weight?x=1") << 200 << QByteArray()
                                << "0000";
        QTest::newRow("lights") << request("GET", "/api/lights") << 200 << QByteArray() << "0000";
        QTest::newRow("set") << putLights("0101") << 200 << QByteArray() << "0101";
        // The media type is compared without regard to case, and a charset parameter after it does
        // not matter.
        QTest::newRow("set, charset")
            << request("PUT", "/api/lights", "Content-Type: Application/JSON; charset=utf-8\r\n",
                       "{\"state\":\"1000\"}")
            << 200 << QByteArray() << "1000";
        // The braces are there but the key has no quotes, so this fails as JSON before its state
        // is looked at.
        QTest::newRow("bad JSON") << request("PUT", "/api/lights", json, "{state:0101}") << 400
                                  << QByteArray() << "0000";
        QTest::newRow("short state") << putLights("010") << 400 << QByteArray() << "0000";
        QTest::newRow("empty state") << putLights("") << 400 << QByteArray() << "0000";
        QTest::newRow("no body") << request("PUT", "/api/lights", json) << 400 << QByteArray()
                                 << "0000";
        // The classic address takes a form, as a row of writeToken_data() shows, but this endpoint
        // does not: the content type alone decides, and the answer is 415, not 400.
        QTest::newRow("form body")
            << request("PUT", "/api/lights", "Content-Type: application/x-www-form-urlencoded\r\n",
                       "state=0101")
            << 415 << QByteArray() << "0000";
        // The body is valid JSON with a valid state, so its size is the sole reason to refuse it:
        // 23 bytes before the padding, 2000 of padding and 2 after it make 2025.
        QTest::newRow("big body") << request("PUT", "/api/lights", json,
                                             "{\"state\":\"0101\",\"pad\":\"" +
                                                 QByteArray(2000, 'x') + "\"}")
                                  << 413 << QByteArray() << "0000";
        // The Allow field belongs to the path: PUT is listed for the lights alone, and the event
        // stream further down offers GET without HEAD.
        QTest::newRow("POST lights")
            << request("POST", "/api/lights") << 405 << QByteArray("GET, HEAD, PUT") << "0000";
        QTest::newRow("DELETE status")
            << request("DELETE", "/api/status") << 405 << QByteArray("GET, HEAD") << "0000";
        QTest::newRow("PUT weight") << request("PUT", "/api/weight", json, "{}") << 405
                                    << QByteArray("GET, HEAD") << "0000";
        QTest::newRow("POST events")
            << request("POST", "/api/events") << 405 << QByteArray("GET") << "0000";
        QTest::newRow("journal") << request("GET", "/api/journal") << 200 << QByteArray() << "0000";
        // A value that is neither a record number nor a time is an error and is not read as "from
        // the beginning".
        QTest::newRow("journal, bad since")
            << request("GET", "/api/journal?since=yesterday") << 400 << QByteArray() << "0000";
        QTest::newRow("PUT journal") << request("PUT", "/api/journal", json, "{}") << 405
                                     << QByteArray("GET, HEAD") << "0000";
        QTest::newRow("unknown") << request("GET", "/api/nothing") << 404 << QByteArray() << "0000";
        // Paths must match exactly; neither the bare prefix nor a trailing slash leads to an
        // endpoint.
        QTest::newRow("bare api") << request("GET", "/api") << 404 << QByteArray() << "0000";
        QTest::newRow("trailing slash")
            << request("GET", "/api/status/") << 404 << QByteArray() << "0000";
    }
    // Every answer is JSON; errors carry {"error": …} and change nothing on the line.
    void endpoints() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);
        QFETCH(QString, lightsNow);
        ApiStation st;
        const Reply r = st.ask(bytes);
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // Compares the stated length with the bytes that came, so a body cut short or counted in
        // characters instead of bytes would show here.
        QCOMPARE(r.header("Content-Length").toInt(), r.body.size());
        QVERIFY2(!r.json.isEmpty(), r.body.constData());
        // Works both ways: an error status must carry the field, and a success must not.
        QCOMPARE(r.json.contains(u"error"), status >= 400);
        // For the rows other than 405 the expected value is empty, which also proves that the
        // field is absent there.
        QCOMPARE(r.header("Allow"), allow);
        QCOMPARE(st.station->lights().state().toStateString(), lightsNow);
        // A light command is 10 bytes long. Rows that leave the lights at 0000 must put nothing on
        // the line, not even a command that repeats the same state.
        const bool changed = lightsNow != u"0000";
        QCOMPARE(st.lineBytes(changed ? 10 : 0).size(), changed ? 10 : 0);
    }

    // The journal's records as JSON, from a record number or a time on; none without a
    // journal.
    void journalRecords() {
        ApiStation st;
        st.station->pressLightButton(2);
        QVERIFY(waitUntil([&] { return st.station->lights().state().toStateString() == "1000"; }));
        const Reply all = st.ask(request("GET", "/api/journal"));
        QCOMPARE(all.status, 200);
        // The default is true, the opposite of what is expected, so a missing field fails instead
        // of passing as false.
        QCOMPARE(all.json[u"more"].toBool(true), false);
        const QJsonArray records = all.json[u"records"].toArray();
        // This also guards the index below: with fewer than two records, size() - 2 would be
        // negative.
        QVERIFY(records.size() >= 3); // program start, line opened, start-up, the button
        const QJsonObject last = records.last().toObject();
        QCOMPARE(last[u"source"].toString(), QStringLiteral("button 2"));
        QCOMPARE(last[u"new"].toString(), QStringLiteral("1000"));
        QVERIFY(!last[u"hash"].toString().isEmpty());

        // The number given is itself left out of the answer: asking since the last record but one
        // returns just the last. A client can therefore pass the last number it has and get no
        // record twice.
        const qint64 before = records[records.size() - 2].toObject()[u"seq"].toInteger();
        const Reply since =
            st.ask(request("GET", "/api/journal?since=" + QByteArray::number(before)));
        QCOMPARE(since.json[u"records"].toArray().size(), 1);
        // A time is accepted in place of a number. When nothing is that recent, the result is
        // still 200 with an empty list, unlike the 404 of a station whose journal is off.
        const Reply later = st.ask(request("GET", "/api/journal?since=2999-01-01T00:00:00Z"));
        QCOMPARE(later.status, 200);
        QCOMPARE(later.json[u"records"].toArray().size(), 0);

        ApiStation off({"[Journal] Enabled=0"});
        QCOMPARE(off.ask(request("GET", "/api/journal")).status, 404);
    }

    // The objects' fields as the issue lists them, from a station that has a weight.
    void statusShowsEverything() {
        ApiStation st;
        st.indicatorReplies(1234);
        // The reply travels through the pseudo-terminal and is decoded while the event loop runs,
        // so the request must wait until the first weight is counted.
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 1; }));
        const Reply r = st.ask(request("GET", "/api/status"));
        QCOMPARE(r.status, 200);
        const QJsonObject weight = r.json[u"weight"].toObject();
        QCOMPARE(weight[u"value"].toDouble(), 12.34);
        // The text is compared with what the panel's view was given, so the two cannot differ in
        // format.
        QCOMPARE(weight[u"text"].toString(), st.view.weight);
        QCOMPARE(weight[u"seq"].toInt(), 1);
        // The default of -1 makes a missing age fail, while an age of 0 ms passes.
        QVERIFY(weight[u"ageMs"].toInt(-1) >= 0);
        QCOMPARE(weight[u"current"].toBool(), true);
        QCOMPARE(weight[u"stable"].toBool(), false); // one value covers no window
        const QJsonObject lights = r.json[u"lights"].toObject();
        QCOMPARE(lights[u"state"].toString(), QStringLiteral("0000"));
        // No test has touched the lights yet; the state comes from the push at start-up, which
        // counts as a change with its own source and sequence number.
        QCOMPARE(lights[u"source"].toString(), QStringLiteral("start-up"));
        QCOMPARE(lights[u"delivered"].toBool(), true);
        QVERIFY(lights[u"seq"].toInt() >= 1);
        const QDateTime at =
            QDateTime::fromString(lights[u"changedAt"].toString(), Qt::ISODateWithMs);
        QVERIFY(at.isValid());
        QVERIFY(lights[u"changedAt"].toString().endsWith(u'Z'));
        // A loose bound that allows for a slow machine but catches a local time marked as UTC,
        // which would be off by the zone's whole offset wherever the zone is not UTC.
        QVERIFY(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(r.json[u"line"].toObject()[u"state"].toString(), QStringLiteral("open"));
        QCOMPARE(r.json[u"line"].toObject()[u"port"].toString(), st.line.slavePath());
        QVERIFY(!r.json[u"version"].toString().isEmpty());
        // The status carries the number of the latest event, the same kind of number a stream
        // client sends back to say where it left off.
        QCOMPARE(qint64(r.json[u"eventId"].toDouble()),
                 qint64(st.station->httpServer().lastEventId()));
        QCOMPARE(r.json[u"tokenRequired"].toBool(true), false);

        // HEAD states the length that GET would send but sends no body.
        const Reply head = st.ask(request("HEAD", "/api/status"));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QVERIFY(head.header("Content-Length").toInt() > 0);
    }

    // Stable once the values reach back over the window unchanged; a moving weight or a
    // closed port is not stable; the window's mark follows.
    void stableWeight() {
        // The window is cut to 300 ms so that the waits of 350 ms below outlast it.
        ApiStation st({"[Weight] StableMs=300"});
        const auto weight = [&] { return st.ask(request("GET", "/api/weight")).json; };
        st.indicatorReplies(500);
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 1; }));
        QCOMPARE(weight()[u"stable"].toBool(), false);
        // Time alone does not make the weight stable. A second equal value has to arrive after the
        // window has passed, so that the two together span it: here they are at least 350 ms apart
        // against 300.
        serveFor(350ms);
        st.indicatorReplies(500);
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 2; }));
        QCOMPARE(weight()[u"stable"].toBool(), true);
        // The view has a single entry: it was not told of the unstable state after the first
        // reply, since nothing had changed from before.
        QCOMPARE(st.view.weightStable, QList<bool>{true});
        // One hundredth of difference, 5.00 to 5.01, is enough to end the stable state at once and
        // start the window anew.
        st.indicatorReplies(501);
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 3; }));
        QCOMPARE(weight()[u"stable"].toBool(), false);
        QCOMPARE(st.view.weightStable, QList<bool>({true, false}));
        serveFor(350ms);
        st.indicatorReplies(501);
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 4; }));
        QCOMPARE(weight()[u"stable"].toBool(), true);
        st.station->disconnectLine();
        // The endpoint still answers after the line is closed; the weight is marked as no longer
        // current, and a weight that is not current cannot be stable.
        const QJsonObject closed = weight();
        QCOMPARE(closed[u"current"].toBool(), false);
        QCOMPARE(closed[u"stable"].toBool(), false);
        QCOMPARE(st.view.weightStable.last(), false);
    }

    // PUT /api/lights shares the classic key's rules: 409 under ExclusiveGreen with nothing
    // sent, 503 when the command did not reach the port, the source names the way it came.
    void writeSharesTheClassicRules() {
        ApiStation guarded({"[Safety] ExclusiveGreen=1"});
        // The refusal comes before anything is sent or stored, which is why the next write starts
        // from a clean line.
        Reply r = guarded.ask(putLights("0011"));
        QCOMPARE(r.status, 409);
        QCOMPARE(r.json[u"error"].toString(), QStringLiteral("Conflicting greens"));
        QCOMPARE(guarded.lineBytes(0), QByteArray());
        r = guarded.ask(putLights("0010"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json[u"source"].toString(), QStringLiteral("api 127.0.0.1"));
        // The first character of the state is the lowest bit of the command: "0010" has its third
        // character set, which is bit 2, so 0b0100. In the same way "0101" becomes 0b1010.
        QCOMPARE(guarded.lineBytes(10), lightStateCommand(0b0100));
        // The classic key through the IPv6 loopback, so that both parts of the source change: the
        // way it came and the address.
        r = guarded.ask(request("GET", "/?SetTrafficState=0001"), "::1");
        QCOMPARE(r.status, 200);
        QCOMPARE(guarded.ask(request("GET", "/api/lights")).json[u"source"].toString(),
                 QStringLiteral("http ::1"));

        // Here the line is never opened, so the write passes the rules and fails at the port.
        ApiStation closed({}, false);
        r = closed.ask(putLights("0001"));
        QCOMPARE(r.status, 503);
        QCOMPARE(r.json[u"error"].toString(), QStringLiteral("Port not connected"));
        // A write that failed changes nothing.
        QCOMPARE(r.json[u"lights"].toObject()[u"state"].toString(), QStringLiteral("0000"));
        // The push at start-up did not reach the lights either, so the state of 0000 was never
        // delivered.
        QCOMPARE(r.json[u"lights"].toObject()[u"delivered"].toBool(), false);
    }

    // A write is routed once, on the I/O thread, which hands its routing over with it: the
    // main thread carries it out (or refuses it) as routed there. A request handed over
    // without a routing (as a test hands one in) is routed on the main thread.
    void writeRoutedOnce() {
        ApiStation st({"[Network] WriteToken=s3cret"});
        QCOMPARE(st.ask(request("GET", "/?SetTrafficState=0101&token=s3cret")).status, 200);
        QCOMPARE(st.lineBytes(10), lightStateCommand(0b1010));
        QCOMPARE(st.ask(putLights("0010", "Authorization: Bearer s3cret\r\n")).status, 200);
        QCOMPARE(st.lineBytes(10), lightStateCommand(0b0100));
        // Neither this write nor the next has the right token, and the empty line afterwards
        // covers both at once.
        QCOMPARE(st.ask(putLights("0001", "Authorization: Bearer wrong\r\n")).status, 401);
        QCOMPARE(st.ask(request("GET", "/?SetTrafficState=1")).status, 401);
        QCOMPARE(st.lineBytes(0), QByteArray());
        // Four writes have come through the server by now, two carried out and two refused. The
        // counter at 0 shows that the main thread did not work out the routing of any of them
        // again.
        QCOMPARE(st.station->requests().routedHereForTest(), 0);

        // Filled in by hand and without a routing. The token is still needed as a parameter,
        // because routing on the main thread applies the same token rule.
        HttpRequestInfo handed;
        handed.method = QStringLiteral("GET");
        handed.params =
            QStringList{QStringLiteral("SetTrafficState=1000"), QStringLiteral("token=s3cret")};
        handed.peer = QStringLiteral("127.0.0.1");
        HttpAnswer answer;
        // The callback writes into the local variable by reference, so that variable must live
        // until the answer has come, which may be after handle() returns.
        st.station->requests().handle(handed, HttpReply([&answer](HttpAnswer a) { answer = a; }));
        QCOMPARE(st.lineBytes(10), lightStateCommand(0b0001));
        QTRY_COMPARE(answer.status, 200);
        QCOMPARE(st.station->requests().routedHereForTest(), 1);
        QCOMPARE(st.station->lights().state().toStateString(), QStringLiteral("1000"));
    }

    void writeToken_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        const QByteArray bearer = "Authorization: Bearer s3cret\r\n";
        QTest::newRow("api, none") << putLights("0101") << 401;
        // Differs from the token in the case of its last letter alone, so the comparison must be
        // exact.
        QTest::newRow("api, wrong bearer")
            << putLights("0101", "Authorization: Bearer s3creT\r\n") << 401;
        QTest::newRow("api, other scheme")
            << putLights("0101", "Authorization: Basic czNjcmV0\r\n") << 401;
        QTest::newRow("api, bearer") << putLights("0101", bearer) << 200;
        // The scheme name may be in any case and followed by more than one space; the token itself
        // may not vary.
        QTest::newRow("api, bearer any case")
            << putLights("0101", "Authorization: bearer  s3cret\r\n") << 200;
        QTest::newRow("api, parameter") << putLights("0101", {}, "/api/lights?token=s3cret") << 200;
        // The token without its last character: a matching beginning is not enough.
        QTest::newRow("api, wrong parameter")
            << putLights("0101", {}, "/api/lights?token=s3cre") << 401;
        QTest::newRow("classic, none") << request("GET", "/?SetTrafficState=0101") << 401;
        QTest::newRow("classic, wrong") << request("GET", "/?SetTrafficState=0101&token=x") << 401;
        QTest::newRow("classic, parameter")
            << request("GET", "/?token=s3cret&SetTrafficState=0101") << 200;
        // The token is also found among the parameters of a form body, not just in the address.
        QTest::newRow("classic, form parameter")
            << request("POST", "/", "Content-Type: application/x-www-form-urlencoded\r\n",
                       "token=s3cret&SetTrafficState=0101")
            << 200;
        QTest::newRow("classic, bearer") << request("GET", "/?SetTrafficState=0101", bearer) << 200;
    }
    // With a token set, a write without it is 401 and changes nothing; the token never shows
    // in the debug lines or the log.
    void writeToken() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        // The last argument turns the debug lines on; without them there would be no request text
        // in which to look for the token.
        ApiStation st({"[Network] WriteToken=s3cret"}, true, true);
        const Reply r = st.ask(bytes);
        QCOMPARE(r.status, status);
        serveFor(50ms); // the debug lines of an answer made on the I/O thread follow
        const QString lines = st.view.requestParameters.join(u'\n');
        // Searching for the first five characters finds the token itself and also the wrong
        // guesses "s3creT" and "s3cre", so rejected values must be masked too.
        QVERIFY2(!lines.contains(QStringLiteral("s3cre")), qPrintable(lines));
        // The parameter's name must remain with its value replaced, which proves that the request
        // was logged and masked, not left out.
        if (bytes.contains("token="))
            QVERIFY2(lines.contains(QStringLiteral("token=***")), qPrintable(lines));
        if (status == 401)
            QCOMPARE(r.header("WWW-Authenticate"), QByteArray("Bearer"));
        QCOMPARE(st.station->lights().state().toStateString(),
                 status == 200 ? QStringLiteral("0101") : QStringLiteral("0000"));
        // The state check above shows what the station believes; this one shows that a refused
        // write sent nothing to the lights themselves.
        QCOMPARE(st.lineBytes(status == 200 ? 10 : 0).size(), status == 200 ? 10 : 0);
        // Reads need no token; the status says writes do.
        QCOMPARE(st.ask(request("GET", "/api/lights")).status, 200);
        QCOMPARE(st.ask(request("GET", "/api/status")).json[u"tokenRequired"].toBool(), true);
        QCOMPARE(st.ask(request("GET", "/?GetTrafficState")).status, 200);
        QVERIFY(!st.log().join(u'\n').contains(QStringLiteral("s3cre")));
    }

    void allowWrite_data() {
        QTest::addColumn<QByteArray>("allow");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("listed") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << 200;
        // The client matches the second entry, so the whole list has to be searched, and the space
        // after the comma must not spoil that entry.
        QTest::newRow("prefix") << QByteArray("10.0.0.0/8, 127.0.0.0/8") << QByteArray("127.0.0.1")
                                << 200;
        // The two loopback addresses are separate: an IPv4 range does not let the IPv6 one in, and
        // the row with the roles swapped shows the reverse.
        QTest::newRow("v4 listed, v6 client")
            << QByteArray("127.0.0.0/8") << QByteArray("::1") << 403;
        QTest::newRow("v6 listed") << QByteArray("::1") << QByteArray("::1") << 200;
        QTest::newRow("v6 listed, v4 client")
            << QByteArray("::1") << QByteArray("127.0.0.1") << 403;
        // A host name is not an address, so the list ends up with no valid entry. That refuses
        // each write; it does not fall back to having no restriction.
        QTest::newRow("nothing valid") << QByteArray("localhost") << QByteArray("127.0.0.1") << 403;
    }
    // AllowWrite: any other address gets 403 for both kinds of write; reads stay open.
    void allowWrite() {
        QFETCH(QByteArray, allow);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        ApiStation st({"[Network] AllowWrite=" + allow});
        QCOMPARE(st.ask(putLights("0001"), host.constData()).status, status);
        QCOMPARE(st.ask(request("GET", "/?SetTrafficState=0010"), host.constData()).status, status);
        // The API write sets 0001 and the classic one after it 0010, so the final 0010 proves that
        // the second write was really carried out and not just answered.
        QCOMPARE(st.station->lights().state().toStateString(),
                 status == 200 ? QStringLiteral("0010") : QStringLiteral("0000"));
        QCOMPARE(st.ask(request("GET", "/api/lights"), host.constData()).status, 200);
        // The log must name the key whose entry could not be used, or the 403 would be hard to
        // explain.
        if (allow == "localhost")
            QVERIFY(st.log().join(u'\n').contains(QStringLiteral("AllowWrite")));
    }

    void bind_data() {
        QTest::addColumn<QByteArray>("bind");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QByteArrayList>("silent");
        QTest::newRow("IPv4 loopback") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1")
                                       << QByteArrayList{"::1", "127.0.0.2"};
        QTest::newRow("IPv6 loopback")
            << QByteArray("::1") << QByteArray("::1") << QByteArrayList{"127.0.0.1"};
    }
    // Bind: the server listens on that address alone.
    void bind() {
        QFETCH(QByteArray, bind);
        QFETCH(QByteArray, answers);
        QFETCH(QByteArrayList, silent);
        ApiStation st({"[Network] Bind=" + bind}, false);
        QVERIFY(st.view.messages.isEmpty());
        QCOMPARE(st.ask(request("GET", "/api/lights"), answers.constData()).status, 200);
        // Each address gets 500 ms, and an empty result covers a refused connection as well as
        // silence. The successful request before the loop shows that the server itself is up.
        for (const QByteArray& host : silent)
            QCOMPARE(exchange(host.constData(), st.port, request("GET", "/api/lights"), 500ms),
                     QByteArray());
    }

    // The same host name as in the AllowWrite table, but here it stops the server from starting at
    // all: it does not listen on every address instead, and the operator is shown why in one
    // message.
    void bindToNoAddress() {
        ApiStation st({"[Network] Bind=localhost"}, false);
        QVERIFY(!st.station->httpServer().active());
        QVERIFY(st.station->settingsRefusal().startsWith(u"The HTTP server is not started"));
        // The message may reach the view after the constructor has returned, so this check keeps
        // trying for a while.
        QTRY_COMPARE(st.view.messageTexts().size(), 1);
        QVERIFY2(st.view.messageTexts().first().contains(
                     QStringLiteral("[Network] Bind=localhost cannot be listened on: not an IPv4 "
                                    "or IPv6 address")),
                 qPrintable(st.view.messageTexts().first()));
    }

    // The page is served from the program's resources.
    void panelPage() {
        ApiStation st({}, false);
        const Reply r = st.ask(request("GET", "/panel"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QVERIFY(r.body.startsWith("<!DOCTYPE html>"));
        QVERIFY(r.body.contains("/api/events"));
        QCOMPARE(st.ask(request("POST", "/panel")).status, 405);
    }

    // ---- events ----------------------------------------------------------------------

    // The station polls; the test plays the indicator and answers every query with the
    // weight on the scale. A change of that weight is in the very next decoded reply's event.
    void weightEventWithinOnePoll() {
        ApiStation st({"[Weight] PollAtStart=1"});
        EventClient client;
        QVERIFY(client.open(st.port));
        int onScale = 100;
        // Whatever has arrived on the line counts as one query and gets one reply, so two queries
        // read together are answered once.
        const auto playIndicator = [&] {
            if (!st.line.readAvailable().isEmpty())
                st.indicatorReplies(onScale);
        };
        // The polling must be running and reaching the client before the weight changes, or the
        // test would measure the start-up instead.
        QVERIFY(waitUntil([&] {
            playIndicator();
            return client.events().size() >= 2;
        }));
        QVERIFY(client.head().startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(client.head().contains("Content-Type: text/event-stream"));
        onScale = 4200;
        // Taken at the moment of the change as the base for counting replies.
        const int seqAtChange = int(st.station->status().snapshot()->weightSeq);
        const auto changed = [&] {
            // The exact comparison works because 4200 hundredths are 42, which a double holds
            // without rounding.
            for (const StreamEvent& e : client.events())
                if (e.type == "weight" && dataOf(e)[u"value"].toDouble() == 42.0)
                    return true;
            return false;
        };
        QVERIFY(waitUntil([&] {
            playIndicator();
            return changed();
        }));
        std::uint64_t lastId = 0;
        for (const StreamEvent& e : client.events()) {
            // The stream was opened after the start-up push and no light or line changes during
            // the test, so no other kind of event may appear.
            QCOMPARE(e.type, QByteArray("weight"));
            QVERIFY(e.id > lastId); // numbered one up, in order
            lastId = e.id;
            const QJsonObject weight = dataOf(e);
            QVERIFY(weight.contains(u"stable") && weight.contains(u"current"));
            // With a sequence number of 7 at the change, the new weight must come in reply 8 or 9.
            // The loop ends at the first such event, since later ones repeat the weight with
            // higher numbers and would break the bound.
            if (weight[u"value"].toDouble() == 42.0) {
                // The reply that answered the first query after the change (one more may
                // have been on its way already).
                QVERIFY(weight[u"seq"].toInt() <= seqAtChange + 2);
                break;
            }
        }
    }

    // A client that comes back with Last-Event-ID gets exactly the events it missed, in
    // order; one whose events are gone from the ring (or that names a number never given)
    // gets a "reset" event carrying the current number.
    void reconnectGetsTheMissedEvents() {
        ApiStation st;
        EventClient first;
        QVERIFY(first.open(st.port));
        // Opening the connection does not yet make the client a subscriber. Events published
        // before the server counts it would not be sent to it, and the wait for two events would
        // fail.
        QVERIFY(waitUntil([&] { return st.station->httpServer().subscriberCount() == 1; }));
        st.station->pressLightButton(2);
        st.indicatorReplies(700);
        QVERIFY(waitUntil([&] { return first.events().size() == 2; }));
        const std::uint64_t seen = first.events().last().id;
        first.close();

        // Nobody is listening now, so these events can reach the second client only from what the
        // server has kept.
        st.station->pressLightButton(4);
        st.indicatorReplies(800);
        QVERIFY(waitUntil([&] { return st.station->status().snapshot()->weightSeq == 2; }));
        st.station->disconnectLine();
        EventClient second;
        QVERIFY(second.open(st.port, seen));
        QVERIFY(waitUntil([&] { return second.events().size() >= 5; }));
        // Gives a surplus event time to arrive; the comparison of the whole list of types would
        // then show it.
        serveFor(100ms);
        const QList<StreamEvent> missed = second.events();
        QList<QByteArray> types;
        for (qsizetype i = 0; i < missed.size(); ++i) {
            // No gap and no repeat: if the last event seen was 9, the five must be 10 to 14.
            QCOMPARE(missed[i].id, seen + 1 + std::uint64_t(i));
            types << missed[i].type;
        }
        // Light 2 green; weight; the all-red release before the port closed; the line.
        QCOMPARE(types, QList<QByteArray>({"lights", "weight", "lights", "weight", "line"}));
        QCOMPARE(dataOf(missed[0])[u"state"].toString(), QStringLiteral("1100"));
        QCOMPARE(dataOf(missed[0])[u"source"].toString(), QStringLiteral("button 4"));
        QCOMPARE(dataOf(missed[1])[u"value"].toDouble(), 8.0);
        QCOMPARE(dataOf(missed[2])[u"source"].toString(), QStringLiteral("disconnect"));
        QCOMPARE(dataOf(missed[3])[u"current"].toBool(), false);
        QCOMPARE(dataOf(missed[4])[u"state"].toString(), QStringLiteral("closed"));

        // Enough further events to push the one the first client saw out of the ring.
        for (int i = 0; i < 1000; ++i)
            st.station->httpServer().publishEvent("test", "{}");
        const std::uint64_t now = st.station->httpServer().lastEventId();
        // Two ways to ask for what the server cannot replay: a number that is too old and one that
        // lies ahead of the latest.
        for (const std::uint64_t asked : {seen, now + 5}) {
            EventClient late;
            QVERIFY(late.open(st.port, asked));
            QVERIFY(waitUntil([&] { return !late.events().isEmpty(); }));
            serveFor(50ms);
            QCOMPARE(late.events().size(), 1);
            QCOMPARE(late.events()[0].type, QByteArray("reset"));
            // The reset has the latest number as its own id, so a client that reconnects with it
            // continues from the present and is not reset again for the same reason.
            QCOMPARE(late.events()[0].id, now);
        }
    }

    // A client that stops reading is dropped once its buffer fills; the other one receives
    // every event, in order, without a gap.
    void stalledClientIsDropped() {
        ApiStation st({}, false);
        EventClient stalled;
        EventClient reader;
        // The last argument keeps this client from reading, so what the server sends piles up.
        QVERIFY(stalled.open(st.port, std::nullopt, false));
        QVERIFY(reader.open(st.port));
        // Counted subscribers get every event published from here on.
        QVERIFY(waitUntil([&] { return st.station->httpServer().subscriberCount() == 2; }));
        const std::uint64_t first = st.station->httpServer().lastEventId() + 1;
        const QByteArray reply = weightReply(1234);
        // Also true when the server has closed the reader, so that a wrongly dropped reader ends
        // the wait at once and fails the next check, instead of using up the 30 seconds.
        const auto readerHas = [&](std::uint64_t id) {
            const QList<StreamEvent> got = reader.events();
            return reader.closedByServer() || (!got.isEmpty() && got.last().id >= id);
        };
        // In batches the reader keeps up with, however busy the machine: only the stalled
        // one falls behind. Each batch is waited for until its last event came, then counted.
        int published = 0;
        // The limit of 20000 ends the loop if nobody is ever dropped; the count would then still
        // be 2 and the check after the loop would fail.
        while (st.station->httpServer().subscriberCount() == 2 && published < 20000) {
            for (int i = 0; i < 20; ++i, ++published)
                st.station->indicator().bytesIn(reply);
            // With a first number of 5, the 20 events of the first batch end at 5 + 20 - 1 = 24.
            const std::uint64_t last = first + std::uint64_t(published) - 1;
            QVERIFY2(waitUntil([&] { return readerHas(last); }, 30000),
                     qPrintable(QStringLiteral("event %1 never came").arg(last)));
            QVERIFY(!reader.closedByServer());
            // Each decoded reply makes exactly one event, even though the weight stays the same
            // throughout.
            QCOMPARE(reader.events().size(), published);
        }
        QCOMPARE(st.station->httpServer().subscriberCount(), 1);
        QVERIFY(!reader.closedByServer());
        const QList<StreamEvent> got = reader.events();
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(got[i].id, first + std::uint64_t(i));
        // The stalled client must have been given some room first: being dropped within the first
        // five batches of 20 would be too early.
        QVERIFY(published > 100);
    }

    // At most 64 subscribers: the 65th gets 503; a slot that frees takes the next.
    void subscriberCap() {
        ApiStation st({}, false);
        // Held by pointer, so a client stays at its address while the vector grows, and its
        // connection stays open until the test closes it or ends.
        std::vector<std::unique_ptr<EventClient>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<EventClient>());
            QVERIFY(clients.back()->open(st.port, std::nullopt, false));
        }
        // The 65th request may be sent only when all 64 are counted; otherwise it could still take
        // a free place.
        QVERIFY(waitUntil([&] { return st.station->httpServer().subscriberCount() == 64; }));
        const Reply full = st.ask(request("GET", "/api/events"));
        QCOMPARE(full.status, 503);
        QCOMPARE(full.json[u"error"].toString(), QStringLiteral("too many event subscribers"));
        // Counted as it was answered.
        const QByteArray metrics = st.ask(request("GET", "/metrics")).body;
        // The labels separate the one refusal from the 64 accepted streams, so a stream is counted
        // when its answer starts, not when it ends.
        QVERIFY2(
            metrics.contains("kelvarin_http_responses_total{group=\"events\",code=\"503\"} 1\n"),
            metrics.constData());
        QVERIFY2(
            metrics.contains("kelvarin_http_responses_total{group=\"events\",code=\"200\"} 64\n"),
            metrics.constData());
        clients.front()->close();
        // The server has to notice the closed connection before the place is free; connecting at
        // once could still get the 503.
        QVERIFY(waitUntil([&] { return st.station->httpServer().subscriberCount() == 63; }));
        EventClient next;
        QVERIFY(next.open(st.port));
        QVERIFY(waitUntil([&] { return !next.head().isEmpty(); }));
        QVERIFY(next.head().startsWith("HTTP/1.1 200 OK"));
    }

    // A quiet stream carries a comment now and then, so that proxies and clients keep it.
    void heartbeat() {
        // Uses a server alone, without a station, because the limits are handed to its
        // constructor. An interval of 100 ms lets three comments arrive quickly.
        HttpLimits limits;
        limits.heartbeat = 100ms;
        HttpServer server(nullptr, limits);
        startStreamServer(server);
        EventClient client;
        QVERIFY(client.open(server.port()));
        QVERIFY(waitUntil([&] { return client.comments() >= 3; }));
        // Comments are not events: they reach no event handler and use up no event number.
        QVERIFY(client.events().isEmpty());
        // Stopping the server must also end the streams that are open, since they would never
        // finish by themselves.
        server.stop();
        QVERIFY(waitUntil([&] { return client.closedByServer(); }));
    }
};

// The test class is declared in a .cpp file, so the generated .moc has to be included after it;
// without that the class has no meta-object code and the program does not link.
QTEST_MAIN(StationApiTest)
#include "tst_station_httpapi.moc"
