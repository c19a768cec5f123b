#include "core/StationError.h"
#include "io/EventRing.h"
#include "io/HttpServer.h"
#include "support/EventClient.h"
#include "support/RawHttp.h"
#include "support/StationOnLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

const QByteArray tail = "Date: *\r\nServer: Simple HTTP Server 0.1\r\n\r\n";
const QByteArray textType = "Content-Type: text/html; charset=ISO-8859-1\r\n";

QByteArray textAnswer(const QByteArray& body, const QByteArray& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + textType +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + tail + body;
}

QByteArray emptyAnswer(const QByteArray& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n" + tail;
}

// A server on a free port whose command handler answers the parameter entries joined by
// ",", and records what it saw. Everything runs on the test's thread.
struct Fixture {
    explicit Fixture(HttpLimits limits = {}) : server(nullptr, limits) {
        server.setPort(freePort());
        server.onConnect = [this] { events.append("connect"); };
        server.onDisconnect = [this] { events.append("disconnect"); };
        server.onCommandGet = [this](const HttpRequestInfo& request, const HttpReply& reply) {
            events.append("command");
            last = request;
            HttpAnswer answer;
            if (handler)
                handler(request, answer);
            else
                answer.text = request.params.join(u',');
            reply(answer);
        };
    }

    QByteArray ask(const QByteArray& request, const char* host = "127.0.0.1") {
        auto reply = exchangeAsync(host, server.port(), request);
        if (!waitServing(reply))
            return "(no answer in time)";
        return reply.get();
    }

    int count(const QString& event) const { return events.count(event); }

    HttpServer server;
    QStringList events;
    HttpRequestInfo last;
    std::function<void(const HttpRequestInfo&, HttpAnswer&)> handler;
};

} // namespace

class TestHttpServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wireFormat_data();
    void wireFormat();
    void servesIpv4AndIpv6();
    void answersLater();
    void dateHeader();
    void requestInfo_data();
    void requestInfo();
    void protocolErrors_data();
    void protocolErrors();
    void handlerFailure_data();
    void handlerFailure();
    void slowClientDoesNotHoldOthers();
    void connectionLimitShedsTheOldestIdle();
    void bindFailureListensNowhere_data();
    void bindFailureListensNowhere();
    void eventOrderPerConnection();
    void manyConcurrentClients();
    void stopWithRequestsWaitingOnTheMainThread();
    void stopFromInsideTheHandler();
    void restartsAfterStop();
    void stalledSubscriberDroppedAlike();
    void bytesBeingSentCountForAStalledSubscriber();
    void ownerOptions();
    void slowAnswersOnWorkers();
    void readHandlersRoutingGoesWithTheRequest();
};

void TestHttpServer::wireFormat_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("handled");

    QTest::newRow("GET") << QByteArray("GET /?GetWeight&b HTTP/1.1\r\nHost: x\r\n\r\n")
                         << textAnswer("GetWeight,b") << true;
    QTest::newRow("GET without parameters")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << emptyAnswer() << true;
    QTest::newRow("HEAD keeps the length, sends no body")
        << QByteArray("HEAD /?abc HTTP/1.1\r\n\r\n")
        << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + textType + "Content-Length: 3\r\n" + tail
        << true;
    QTest::newRow("POST form body before the query")
        << QByteArray("POST /?q HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 3\r\n\r\nx=1")
        << textAnswer("x=1,q") << true;
    QTest::newRow("POST other body is ignored")
        << QByteArray("POST /?q HTTP/1.1\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 3\r\n\r\nx=1")
        << textAnswer("q") << true;
    QTest::newRow("PUT") << QByteArray("PUT /?SetTrafficState=1111 HTTP/1.1\r\n\r\n")
                         << emptyAnswer() << false;
    QTest::newRow("DELETE") << QByteArray("DELETE /?a HTTP/1.1\r\n\r\n") << emptyAnswer() << false;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\n\r\n") << emptyAnswer() << false;
    QTest::newRow("unknown method")
        << QByteArray("FROB /?a HTTP/1.1\r\n\r\n") << emptyAnswer() << false;
    QTest::newRow("HTTP/1.0 gets an HTTP/1.1 status line")
        << QByteArray("GET /?a HTTP/1.0\r\n\r\n") << textAnswer("a") << true;
    QTest::newRow("lower-case get")
        << QByteArray("get /?a HTTP/1.1\r\n\r\n") << textAnswer("a") << true;
    QTest::newRow("text outside Latin-1")
        << QByteArray("GET /?w=%C3%A9%D0%96 HTTP/1.1\r\n\r\n") << textAnswer("w=\xE9?") << true;
}

void TestHttpServer::wireFormat() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(bool, handled);
    Fixture f;
    f.server.start();
    QCOMPARE(maskDate(f.ask(request)), answer);
    QTRY_COMPARE(f.count("disconnect"), 1);
    QCOMPARE(f.count("command"), handled ? 1 : 0);
}

void TestHttpServer::servesIpv4AndIpv6() {
    Fixture f;
    f.server.start();
    QCOMPARE(maskDate(f.ask("GET /?v4 HTTP/1.1\r\n\r\n", "127.0.0.1")), textAnswer("v4"));
    QCOMPARE(maskDate(f.ask("GET /?v6 HTTP/1.1\r\n\r\n", "::1")), textAnswer("v6"));
}

void TestHttpServer::dateHeader() {
    Fixture f;
    f.server.start();
    const QString answer = QString::fromLatin1(f.ask("GET / HTTP/1.1\r\n\r\n"));
    const auto match = QRegularExpression(QStringLiteral("\r\nDate: ([^\r]*)\r\n")).match(answer);
    QVERIFY(match.hasMatch());
    QDateTime sent = QLocale::c().toDateTime(match.captured(1), "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    sent.setTimeSpec(Qt::UTC);
    QVERIFY2(sent.isValid(), qPrintable(match.captured(1)));
    QVERIFY(qAbs(sent.secsTo(QDateTime::currentDateTimeUtc())) <= 5);
}

void TestHttpServer::requestInfo_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("rawParams");
    QTest::addColumn<QStringList>("params");

    QTest::newRow("form body comes first")
        << QByteArray("POST /p?b=2 HTTP/1.1\r\n"
                      "Content-Type: Application/X-WWW-Form-Urlencoded ; charset=UTF-8\r\n"
                      "Content-Length: 3\r\n\r\na=1")
        << "HTTP/1.1"
        << "/p"
        << "b=2"
        << "a=1&b=2" << QStringList{"a=1", "b=2"};
    QTest::newRow("form body alone")
        << QByteArray("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 9\r\n\r\nGetWeight")
        << "HTTP/1.1"
        << "/"
        << ""
        << "GetWeight" << QStringList{"GetWeight"};
    QTest::newRow("empty entries, trailing &")
        << QByteArray("GET /?a&&b& HTTP/1.1\r\n\r\n") << "HTTP/1.1"
        << "/"
        << "a&&b&"
        << "a&&b&" << QStringList{"a", "", "b"};
    QTest::newRow("plus and escapes, raw texts undecoded")
        << QByteArray("GET /x%20y?k=a+b%20c%2B%zz HTTP/1.0\r\n\r\n") << "HTTP/1.0"
        << "/x%20y"
        << "k=a+b%20c%2B%zz"
        << "k=a+b%20c%2B%zz" << QStringList{"k=a b c+%zz"};
    QTest::newRow("second ? belongs to the query")
        << QByteArray("GET /a?b?c HTTP/1.1\r\n\r\n") << "HTTP/1.1"
        << "/a"
        << "b?c"
        << "b?c" << QStringList{"b?c"};
    QTest::newRow("no ?") << QByteArray("GET /GetWeight HTTP/1.1\r\n\r\n") << "HTTP/1.1"
                          << "/GetWeight"
                          << ""
                          << "" << QStringList{};
    QTest::newRow("raw bytes carried as Latin-1")
        << QByteArray("GET /\xE9?w=\xD0\x96 HTTP/1.1\r\n\r\n") << "HTTP/1.1"
        << QString::fromLatin1("/\xE9") << QString::fromLatin1("w=\xD0\x96")
        << QString::fromLatin1("w=\xD0\x96") << QStringList{QString::fromUtf8("w=Ж")};
}

void TestHttpServer::requestInfo() {
    QFETCH(QByteArray, request);
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, rawParams);
    QFETCH(QStringList, params);
    Fixture f;
    f.server.start();
    f.ask(request);
    QCOMPARE(f.count("command"), 1);
    QCOMPARE(f.last.version, version);
    QCOMPARE(f.last.path, path);
    QCOMPARE(f.last.query, query);
    QCOMPARE(f.last.rawParams, rawParams);
    QCOMPARE(f.last.params, params);
}

void TestHttpServer::protocolErrors_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("head over 8 KiB")
        << "GET /?a HTTP/1.1\r\nX-Big: " + QByteArray(9000, 'x') + "\r\n\r\n"
        << emptyAnswer("431 Request Header Fields Too Large");
    QTest::newRow("body over 64 KiB, all of it sent")
        << "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 70000\r\n\r\n" +
               QByteArray(70000, 'a')
        << emptyAnswer("413 Payload Too Large");
    QTest::newRow("transfer encoding")
        << QByteArray("POST /?a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << emptyAnswer("400 Bad Request");
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00garbage\r\n\r\n")
                             << emptyAnswer("400 Bad Request");
    QTest::newRow("bad header line") << QByteArray("GET /?a HTTP/1.1\r\nNo colon here\r\n\r\n")
                                     << emptyAnswer("400 Bad Request");
    QTest::newRow("cut short by the client")
        << QByteArray("GET /?a HTTP/1.1\r\nHost:") << emptyAnswer("400 Bad Request");
}

void TestHttpServer::protocolErrors() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    Fixture f;
    f.server.start();
    std::future<QByteArray> reply;
    if (request.endsWith("Host:")) {
        // Half-close after the bytes: the server sees the end of the request early.
        reply = std::async(std::launch::async, [port = f.server.port(), request] {
            RawConnection c;
            c.connectTo("127.0.0.1", port);
            c.send(request);
            c.shutdownSending();
            return c.readUntilClosed();
        });
    } else {
        reply = exchangeAsync("127.0.0.1", f.server.port(), request);
    }
    QVERIFY(waitServing(reply));
    QCOMPARE(maskDate(reply.get()), answer);
    QTRY_COMPARE(f.count("disconnect"), 1);
    QCOMPARE(f.count("command"), 0);
}

void TestHttpServer::handlerFailure_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("station error") << 0 << QByteArray("Unable to open \xAB light.bmp\xBB");
    QTest::newRow("standard exception") << 1 << QByteArray("bad thing");
    QTest::newRow("anything else") << 2 << QByteArray("Unknown error");
}

void TestHttpServer::handlerFailure() {
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    Fixture f;
    f.handler = [kind](const HttpRequestInfo&, HttpAnswer& answer) {
        answer.text = "set before the failure";
        if (kind == 0)
            throw StationError(QString::fromUtf8("Unable to open « light.bmp»"));
        if (kind == 1)
            throw std::runtime_error("bad thing");
        throw 42;
    };
    f.server.start();
    QCOMPARE(maskDate(f.ask("GET /?SetTrafficState=1 HTTP/1.1\r\n\r\n")),
             textAnswer(body, "500 Internal Server Error"));
    // The server goes on serving.
    f.handler = nullptr;
    QCOMPARE(maskDate(f.ask("GET /?a HTTP/1.1\r\n\r\n")), textAnswer("a"));
}

void TestHttpServer::slowClientDoesNotHoldOthers() {
    HttpLimits limits;
    limits.readTimeout = std::chrono::milliseconds(1000);
    Fixture f(limits);
    f.server.start();

    RawConnection silent;
    QVERIFY(silent.connectTo("127.0.0.1", f.server.port()));
    RawConnection halfway;
    QVERIFY(halfway.connectTo("::1", f.server.port()));
    QVERIFY(halfway.send("GET /?a HTTP/1.1\r\nHo"));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(maskDate(f.ask("GET /?prompt HTTP/1.1\r\n\r\n")), textAnswer("prompt"));
    QVERIFY2(clock.elapsed() < 700, "a request waited for idle clients");

    // The read deadline closes both idle connections without an answer.
    auto silentEnd = std::async(std::launch::async, [&] { return silent.readUntilClosed(3s); });
    auto halfwayEnd = std::async(std::launch::async, [&] { return halfway.readUntilClosed(3s); });
    QVERIFY(waitServing(silentEnd));
    QVERIFY(waitServing(halfwayEnd));
    QCOMPARE(silentEnd.get(), QByteArray());
    QCOMPARE(halfwayEnd.get(), QByteArray());
    QVERIFY(silent.closedByPeer());
    QVERIFY(halfway.closedByPeer());
    QVERIFY(clock.elapsed() < 3000);
    QTRY_COMPARE(f.count("disconnect"), 3);
    QCOMPARE(f.count("command"), 1);
}

// All slots taken by clients that have not sent a whole request: a new client gets the
// oldest one's slot at once instead of waiting out the read deadline; the others stay.
void TestHttpServer::connectionLimitShedsTheOldestIdle() {
    HttpLimits limits;
    limits.maxConnections = 3;
    limits.readTimeout = std::chrono::milliseconds(10000);
    Fixture f(limits);
    f.server.start();

    RawConnection oldest, halfway, newest;
    QVERIFY(oldest.connectTo("127.0.0.1", f.server.port()));
    QTRY_COMPARE(f.count("connect"), 1);
    QVERIFY(halfway.connectTo("::1", f.server.port()));
    QVERIFY(halfway.send("GET /?a HTTP/1.1\r\nHo"));
    QTRY_COMPARE(f.count("connect"), 2);
    QVERIFY(newest.connectTo("127.0.0.1", f.server.port()));
    QTRY_COMPARE(f.count("connect"), 3);
    serveFor(100ms); // all three slots are taken and nobody is shed without need

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(maskDate(f.ask("GET /?next HTTP/1.1\r\n\r\n")), textAnswer("next"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(oldest.readUntilClosed(1s), QByteArray());
    QVERIFY(oldest.closedByPeer());

    // The halfway request is finished later and still answered.
    QVERIFY(halfway.send("st: x\r\n\r\n"));
    auto rest = std::async(std::launch::async, [&] { return halfway.readUntilClosed(3s); });
    QVERIFY(waitServing(rest));
    QCOMPARE(maskDate(rest.get()), textAnswer("a"));
    QCOMPARE(f.count("command"), 2);
}

void TestHttpServer::bindFailureListensNowhere_data() {
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QString>("other");
    QTest::newRow("IPv4 taken") << "0.0.0.0"
                                << "::";
    QTest::newRow("IPv6 taken") << "::"
                                << "0.0.0.0";
}

void TestHttpServer::bindFailureListensNowhere() {
    QFETCH(QString, taken);
    QFETCH(QString, other);
    const QByteArray takenAddress = taken.toLatin1();
    const QByteArray otherAddress = other.toLatin1();
    HttpServer server;
    const quint16 port = freePort();
    server.setPort(port);
    {
        PortBlocker blocker(takenAddress.constData(), port);
        QVERIFY(blocker.listening());
        try {
            server.start();
            QFAIL("start() succeeded on a taken port");
        } catch (const StationError& error) {
            QCOMPARE(error.text(),
                     QStringLiteral("Could not bind socket. Address and port are already in use."));
        }
        QVERIFY(!server.active());
        // Whatever was bound for the other family was closed again.
        QVERIFY(canListen(otherAddress.constData(), port));
    }
    server.start();
    QVERIFY(server.active());
    QCOMPARE(server.port(), port);
}

void TestHttpServer::eventOrderPerConnection() {
    Fixture f;
    f.server.start();
    f.ask("GET /?a HTTP/1.1\r\n\r\n");
    f.ask("PUT /?a HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(f.events.size(), 5);
    QCOMPARE(f.events, (QStringList{"connect", "command", "disconnect", "connect", "disconnect"}));
}

void TestHttpServer::manyConcurrentClients() {
    Fixture f;
    f.server.start();
    constexpr int clients = 64;
    std::vector<std::future<QByteArray>> replies;
    for (int i = 0; i < clients; ++i)
        replies.push_back(exchangeAsync(i % 2 ? "::1" : "127.0.0.1", f.server.port(),
                                        "GET /?n=" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n"));
    for (int i = 0; i < clients; ++i) {
        QVERIFY(waitServing(replies[i]));
        QCOMPARE(bodyOf(replies[i].get()), "n=" + QByteArray::number(i));
    }
    QTRY_COMPARE(f.count("disconnect"), clients);
    // However the connections interleave, no command comes before its connection's start,
    // and no end before its command.
    int connects = 0, commands = 0, disconnects = 0;
    for (const QString& event : f.events) {
        connects += event == "connect";
        commands += event == "command";
        disconnects += event == "disconnect";
        QVERIFY(connects >= commands && commands >= disconnects);
    }
}

void TestHttpServer::stopWithRequestsWaitingOnTheMainThread() {
    Fixture f;
    f.server.start();
    constexpr int clients = 8;
    std::vector<std::future<QByteArray>> replies;
    for (int i = 0; i < clients; ++i)
        replies.push_back(exchangeAsync("127.0.0.1", f.server.port(), "GET /?a HTTP/1.1\r\n\r\n"));
    // The main thread does not serve events now, so every hand-over waits in the queue.
    std::this_thread::sleep_for(300ms);
    QElapsedTimer clock;
    clock.start();
    f.server.stop();
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(!f.server.active());
    for (auto& reply : replies) {
        QVERIFY(waitServing(reply));
        QCOMPARE(reply.get(), QByteArray()); // closed without an answer
    }
    serveFor(200ms);
    QCOMPARE(f.events, QStringList());
}

// A handler may answer after it has returned: the client waits for that answer while the
// server serves others; a request whose reply is dropped unanswered gets a 500; a reply
// kept past stop() is harmless.
void TestHttpServer::answersLater() {
    Fixture f;
    QList<HttpReply> kept;
    f.server.onCommandGet = [&kept](const HttpRequestInfo& request, const HttpReply& reply) {
        if (request.params.value(0) != QLatin1String("drop"))
            kept.append(reply);
    };
    f.server.start();
    auto later = exchangeAsync("127.0.0.1", f.server.port(), "GET /?later HTTP/1.1\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return kept.size() == 1; }, 3000));
    QVERIFY(f.ask("GET /?drop HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 500 "));
    QVERIFY(!waitServing(later, 100ms));
    kept.takeFirst()(HttpAnswer{201, QStringLiteral("done")});
    kept.clear();
    QVERIFY(waitServing(later));
    const QByteArray answer = later.get();
    QVERIFY(answer.startsWith("HTTP/1.1 201 "));
    QCOMPARE(bodyOf(answer), QByteArray("done"));

    auto cut = exchangeAsync("127.0.0.1", f.server.port(), "GET /?cut HTTP/1.1\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return kept.size() == 1; }, 3000));
    f.server.stop();
    kept.first()(HttpAnswer{200, QStringLiteral("too late")});
    QVERIFY(waitServing(cut));
    QCOMPARE(cut.get(), QByteArray());
}

void TestHttpServer::stopFromInsideTheHandler() {
    Fixture f;
    f.handler = [&f](const HttpRequestInfo&, HttpAnswer& answer) {
        f.server.stop();
        answer.text = "never sent";
    };
    f.server.start();
    auto first = exchangeAsync("127.0.0.1", f.server.port(), "GET /?a HTTP/1.1\r\n\r\n");
    auto second = exchangeAsync("::1", f.server.port(), "GET /?b HTTP/1.1\r\n\r\n");
    QVERIFY(waitServing(first));
    QVERIFY(waitServing(second));
    QCOMPARE(first.get(), QByteArray());
    QCOMPARE(second.get(), QByteArray());
    serveFor(100ms);
    QVERIFY(!f.server.active());
    QCOMPARE(f.count("command"), 1);
    QCOMPARE(f.count("disconnect"), 0);
}

void TestHttpServer::restartsAfterStop() {
    Fixture f;
    f.server.start();
    QCOMPARE(bodyOf(f.ask("GET /?one HTTP/1.1\r\n\r\n")), QByteArray("one"));
    f.server.stop();
    f.server.stop(); // harmless
    QCOMPARE(exchange("127.0.0.1", f.server.port(), "GET /?a HTTP/1.1\r\n\r\n", 500ms),
             QByteArray());
    f.server.start();
    QCOMPARE(bodyOf(f.ask("GET /?two HTTP/1.1\r\n\r\n")), QByteArray("two"));
}

// A subscriber that stops reading is dropped after about as much data whether the events
// come in bursts or one at a time: what the socket is still taking counts toward the limit
// as much as what waits behind it, so neither way of publishing lets a stalled client hold
// more, or a burst drop it sooner.
void TestHttpServer::stalledSubscriberDroppedAlike() {
    const std::string data(1000, 'x');
    // The bytes published until the server drops the stalled client, `burst` events at a
    // time with the main thread yielding between bursts.
    const auto publishedUntilDropped = [&data](int burst) -> qint64 {
        HttpLimits limits;
        limits.subscriberBufferBytes = 64 * 1024;
        limits.heartbeat = std::chrono::hours(1);
        HttpServer server(nullptr, limits);
        startStreamServer(server);
        RawConnection client; // never reads
        if (!client.connectTo("127.0.0.1", server.port()) ||
            !client.send("GET /events HTTP/1.1\r\n\r\n") ||
            !waitUntil([&server] { return server.subscriberCount() == 1; }))
            return -1;
        qint64 published = 0;
        while (server.subscriberCount() == 1 && published < 64 * 1024 * 1024) {
            for (int i = 0; i < burst; ++i) {
                const std::uint64_t id = server.publishEvent("weight", data);
                published += qint64(eventFrame(id, "weight", data).size());
            }
            QTest::qWait(1);
        }
        return server.subscriberCount() == 0 ? published : -1;
    };

    const qint64 oneByOne = publishedUntilDropped(1);
    const qint64 inBursts = publishedUntilDropped(50); // each burst below the limit
    QVERIFY2(oneByOne > 64 * 1024 && inBursts > 64 * 1024,
             qPrintable(QStringLiteral("%1 %2").arg(oneByOne).arg(inBursts)));
    // How far the publisher runs ahead before the I/O thread sees the drop depends on the
    // threads' pace (a sanitizer build runs the I/O thread many times slower): the same
    // order of magnitude is what tells that the bytes being sent count in both ways.
    const double ratio = double(inBursts) / double(oneByOne);
    QVERIFY2(
        ratio > 0.25 && ratio < 4.0,
        qPrintable(
            QStringLiteral("one by one %1 bytes, in bursts %2 bytes").arg(oneByOne).arg(inBursts)));
}

// What the socket is still taking counts toward a stalled subscriber's limit: one event just
// under the limit waits in the socket (the kernel takes a small part of it), and a second
// one behind it drops the client, although neither alone is over the limit.
void TestHttpServer::bytesBeingSentCountForAStalledSubscriber() {
    // Far above what the kernel's buffers take: the server asks for a send buffer of the
    // limit, which the system caps at net.core.wmem_max (and then doubles).
    QFile wmemMax(QStringLiteral("/proc/sys/net/core/wmem_max"));
    const qint64 systemMax =
        wmemMax.open(QIODevice::ReadOnly) ? wmemMax.readAll().trimmed().toLongLong() : 0;
    HttpLimits limits;
    limits.subscriberBufferBytes = std::size_t(std::max<qint64>(systemMax, 1024 * 1024) * 8);
    limits.heartbeat = std::chrono::hours(1);
    HttpServer server(nullptr, limits);
    startStreamServer(server);
    RawConnection client; // never reads
    QVERIFY(client.connectTo("127.0.0.1", server.port()));
    QVERIFY(client.send("GET /events HTTP/1.1\r\n\r\n"));
    QVERIFY(waitUntil([&server] { return server.subscriberCount() == 1; }));
    const std::string big(limits.subscriberBufferBytes * 9 / 10, 'x');
    server.publishEvent("weight", big);
    QTest::qWait(300); // the stream takes it and writes what the socket will take
    QCOMPARE(server.subscriberCount(), 1);
    server.publishEvent("weight", big);
    QVERIFY(waitUntil([&server] { return server.subscriberCount() == 0; }, 3000));
    server.stop();
}

// The server knows no path, error body or parameter of its owner's interface: the owner
// names the paths that take every method, the body of the server's own refusals and the
// parameter a stream resumes from.
void TestHttpServer::ownerOptions() {
    HttpLimits limits;
    limits.maxSubscribers = 1;
    Fixture f(limits);
    HttpServerOptions options;
    options.takesEveryMethod = [](const HttpRequestInfo& request) {
        return request.path == u"/own" || request.origin;
    };
    options.errorAnswer = [](int status, const QString& text) {
        HttpAnswer answer(status, {});
        answer.contentType = "text/plain";
        answer.body = "refused: " + text.toUtf8();
        return answer;
    };
    options.resumeKey = QStringLiteral("from");
    f.server.setOptions(options);
    f.server.onRead = [](const HttpRequestInfo& request) -> std::optional<HttpAnswer> {
        if (request.path != QStringLiteral("/events"))
            return std::nullopt;
        HttpAnswer answer;
        answer.eventStream = true;
        return answer;
    };
    for (int i = 0; i < 3; ++i)
        f.server.publishEvent("tick", std::to_string(i));
    f.server.start();

    QCOMPARE(bodyOf(f.ask("PUT /own?a HTTP/1.1\r\n\r\n")), QByteArray("a"));
    QCOMPARE(maskDate(f.ask("PUT /other?a HTTP/1.1\r\n\r\n")), emptyAnswer());
    QCOMPARE(bodyOf(f.ask("PUT /other?b HTTP/1.1\r\nOrigin: http://x\r\n\r\n")), QByteArray("b"));

    RawConnection stream;
    QVERIFY(stream.connectTo("127.0.0.1", f.server.port()));
    QVERIFY(stream.send("GET /events?from=1 HTTP/1.1\r\n\r\n"));
    QVERIFY(waitUntil([&f] { return f.server.subscriberCount() == 1; }));
    const QByteArray full = f.ask("GET /events HTTP/1.1\r\n\r\n");
    QVERIFY2(full.startsWith("HTTP/1.1 503 "), full.constData());
    QCOMPARE(bodyOf(full), QByteArray("refused: too many event subscribers"));
    f.server.stop();
    const QByteArray events = stream.readUntilClosed();
    QVERIFY2(events.contains("id: 2\nevent: tick\ndata: 1\n\nid: 3\nevent: tick\ndata: 2\n\n"),
             events.constData());
    QVERIFY(!events.contains("data: 0\n"));
}

// An answer made by `work` is made on a worker, not on the I/O thread, which answers others
// meanwhile; past the cap the request gets 503 with Retry-After; a failing one 500.
void TestHttpServer::slowAnswersOnWorkers() {
    HttpLimits limits;
    limits.answerWorkers = 2;
    limits.maxWorkerJobs = 3;
    Fixture f(limits);
    std::atomic<bool> release = false;
    std::atomic<int> running = 0;
    std::atomic<std::thread::id> ioThread; // written on the I/O thread, read on the workers
    std::atomic<bool> offIoThread = true;
    f.server.onRead = [&](const HttpRequestInfo& request) -> std::optional<HttpAnswer> {
        ioThread = std::this_thread::get_id();
        HttpAnswer answer(200, QStringLiteral("quick"));
        if (request.path == u"/slow") {
            answer.work = [&] {
                offIoThread = offIoThread && std::this_thread::get_id() != ioThread.load();
                ++running;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return HttpAnswer(200, QStringLiteral("slow"));
            };
        } else if (request.path == u"/fails") {
            answer.work = []() -> HttpAnswer { throw StationError(QStringLiteral("disk gone")); };
        }
        return answer;
    };
    f.server.start();

    std::vector<std::future<QByteArray>> slow;
    for (int i = 0; i < 3; ++i)
        slow.push_back(exchangeAsync("127.0.0.1", f.server.port(), "GET /slow HTTP/1.1\r\n\r\n"));
    QVERIFY(waitUntil([&] { return running == 2; })); // both workers busy, one job waiting
    QCOMPARE(bodyOf(f.ask("GET /quick HTTP/1.1\r\n\r\n")), QByteArray("quick"));
    const QByteArray busy = f.ask("GET /slow HTTP/1.1\r\n\r\n");
    QVERIFY2(busy.startsWith("HTTP/1.1 503 ") && busy.contains("\r\nRetry-After: 1\r\n"),
             busy.constData());
    release = true;
    for (auto& answer : slow)
        QCOMPARE(bodyOf(answer.get()), QByteArray("slow"));
    QVERIFY(offIoThread);
    const QByteArray failed = f.ask("GET /fails HTTP/1.1\r\n\r\n");
    QVERIFY2(failed.startsWith("HTTP/1.1 500 "), failed.constData());
    QCOMPARE(bodyOf(failed), QByteArray("disk gone"));
    // Stopped with a job running: the worker is waited for, its answer dropped.
    release = false;
    running = 0;
    auto pending = exchangeAsync("127.0.0.1", f.server.port(), "GET /slow HTTP/1.1\r\n\r\n");
    QVERIFY(waitUntil([&] { return running == 1; }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    f.server.stop();
    releaser.join();
    QCOMPARE(pending.get(), QByteArray());
}

QTEST_GUILESS_MAIN(TestHttpServer)
// What the read handler put in a request it does not answer reaches the command handler with
// it (so the owner routes a request once); a read handler that failed after putting it there
// hands over nothing of it.
void TestHttpServer::readHandlersRoutingGoesWithTheRequest() {
    Fixture f;
    f.server.onRead = [](HttpRequestInfo& request) -> std::optional<HttpAnswer> {
        request.routed = request.path;
        if (request.path == u"/fails")
            throw std::runtime_error("half routed");
        return std::nullopt;
    };
    f.handler = [](const HttpRequestInfo& request, HttpAnswer& answer) {
        const auto* routed = std::any_cast<QString>(&request.routed);
        answer.text = routed ? *routed : QStringLiteral("none");
    };
    f.server.start();
    QCOMPARE(bodyOf(f.ask("GET /writes HTTP/1.1\r\n\r\n")), QByteArray("/writes"));
    QCOMPARE(bodyOf(f.ask("GET /fails HTTP/1.1\r\n\r\n")), QByteArray("none"));
    f.server.stop();
}

#include "tst_httpserver.moc"
