// The HTTP command interface as the station serves it, without a window: start-up of the
// server from the settings, the three keys acting on the real light state and serial line,
// the network panel, the debug output, failures inside the handed-over work, concurrent
// clients and shutting down while requests wait for the main thread.

#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "support/Files.h"
#include "support/Hex.h"
#include "support/RawHttp.h"
#include "support/StationOnLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

const QString NetworkOff = QStringLiteral("Сеть выключена");
// The network panel while the server listens, through every connection's end.
QString listeningOn(quint16 port) {
    return QStringLiteral("Сетевой порт %1 открыт").arg(port);
}
const QString NotConnected = QStringLiteral("Порт не подключен!");
const QString BindError =
    QStringLiteral("Could not bind socket. Address and port are already in use.");

// The state command for a mask of green lights, as the light controller expects it.
QByteArray stateCommand(int mask) {
    QByteArray bytes = hex("FF 3F 20 58 01");
    bytes.append(char(mask));
    bytes.append(hex("3F 3F"));
    bytes.append(char(0xB9 ^ mask));
    bytes.append(char(0x03));
    return bytes;
}

QByteArray stateCommands(const QList<int>& masks) {
    QByteArray bytes;
    for (int mask : masks)
        bytes += stateCommand(mask);
    return bytes;
}

int maskOf(const QString& state) {
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        if (state[i] != QLatin1Char('0'))
            mask |= 1 << i;
    return mask;
}

QByteArray get(const QByteArray& query) {
    return "GET /?" + query + " HTTP/1.1\r\nHost: station\r\n\r\n";
}

QByteArray statusLineOf(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}

struct StationOptions {
    bool autoStart = true;
    bool lineOpen = true;
    bool debug = false;
    int maxAgeMs = -1;
};

// A station in a folder of its own, its line on a pseudo-terminal and its server on a free
// port. The start-up bytes on the line are read away.
class HttpStation : public StationOnLine {
public:
    explicit HttpStation(StationOptions options = {}) : HttpStation(options, freePort()) {}

    QByteArray ask(const QByteArray& request, const char* host = "127.0.0.1") {
        return exchangeServing(host, port, request);
    }
    QByteArray askBody(const QByteArray& query) { return bodyOf(ask(get(query))); }

    // What the line carries now: the expected count of bytes, and any byte beyond them.
    // The pseudo-terminal passes bytes on a moment after the write returned.
    QByteArray lineBytes(qsizetype expected) {
        QByteArray bytes = line.readExactly(expected, 2000);
        return bytes + line.readExactly(1, 50);
    }

    // A weight reply from the indicator at number 1, weight 1234 hundredths.
    void indicatorReplies() { line.writeBytes(weightReply(1234)); }

    quint16 port;
    QByteArray startupBytes;

private:
    static LineConfig configFor(StationOptions options, quint16 port) {
        LineConfig config;
        config.autoOpen = options.lineOpen;
        config.debug = options.debug;
        config.netPort = QString::number(port);
        config.autoStartNet = options.autoStart;
        config.maxAgeMs = options.maxAgeMs;
        return config;
    }
    HttpStation(StationOptions options, quint16 p) : StationOnLine(configFor(options, p)), port(p) {
        if (options.lineOpen)
            startupBytes = line.readExactly(7 + 10, 2000);
    }
};

QString readUtf16File(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                              bytes.size() / 2);
}

} // namespace

class StationHttpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void startsFromTheSettings();
    void takenPortShowsOneMessage_data();
    void takenPortShowsOneMessage();
    void staysOffWithoutAutoStart();
    void netPortForms_data();
    void netPortForms();

    void setTrafficStateDrivesTheLine();
    void getWeightAnswersTheLastReply();
    void closedPortAnswers503();
    void keysActingOnTheStation_data();
    void keysActingOnTheStation();

    void networkPanelFollowsTheConnection();
    void debugModeShowsTheRequest();
    void unwritableLogChangesNoAnswer();
    void failingPushAnswers500();

    void concurrentClientsSeeWholeStates();
    void readAfterAWriteSeesIt();
    void shutdownWithRequestsWaiting_data();
    void shutdownWithRequestsWaiting();
};

// ---- start-up -------------------------------------------------------------------------

void StationHttpTest::startsFromTheSettings() {
    HttpStation http({.autoStart = true, .lineOpen = false});
    QVERIFY(http.view.messages.isEmpty());
    QVERIFY(http.station->httpServer().active());
    QCOMPARE(http.view.networkPanel, QStringLiteral("Сетевой %1 открыт").arg(http.port));
    QVERIFY(!canListen("0.0.0.0", http.port));
    QVERIFY(!canListen("::", http.port));
    QCOMPARE(http.askBody("GetTrafficState"), QByteArray("0000"));
    QCOMPARE(bodyOf(http.ask(get("GetTrafficState"), "::1")), QByteArray("0000"));
}

void StationHttpTest::takenPortShowsOneMessage_data() {
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<QByteArray>("other");
    QTest::newRow("IPv4 taken") << QByteArray("0.0.0.0") << QByteArray("::");
    QTest::newRow("IPv6 taken") << QByteArray("::") << QByteArray("0.0.0.0");
}

// The server cannot listen: one error with the system's text, the panel keeps its first
// text, and the station works on without a server.
void StationHttpTest::takenPortShowsOneMessage() {
    QFETCH(QByteArray, taken);
    QFETCH(QByteArray, other);
    const quint16 port = freePort();
    PortBlocker blocker(taken.constData(), port);
    QVERIFY(blocker.listening());
    LineConfig config;
    config.autoOpen = true;
    config.netPort = QString::number(port);
    config.autoStartNet = true;
    StationOnLine st(config);

    QCOMPARE(st.view.messageTexts(), QStringList{BindError});
    QVERIFY(!st.station->httpServer().active());
    QCOMPARE(st.view.networkPanel, NetworkOff);
    QVERIFY(canListen(other.constData(), port));
    // The lights were set red and pushed before the server's turn.
    QCOMPARE(st.line.readExactly(17, 2000).right(10), stateCommand(0));
    QCOMPARE(st.station->lights().state().toStateString(), QStringLiteral("0000"));
    st.station->pressLightButton(2);
    QCOMPARE(st.line.readExactly(10, 2000), stateCommand(1));
    QCOMPARE(st.view.messages.size(), 1);
}

void StationHttpTest::staysOffWithoutAutoStart() {
    HttpStation http({.autoStart = false, .lineOpen = false});
    QVERIFY(http.view.messages.isEmpty());
    QVERIFY(!http.station->httpServer().active());
    QCOMPARE(http.view.networkPanel, NetworkOff);
    QVERIFY(canListen("0.0.0.0", http.port));
    QVERIFY(canListen("::", http.port));
    QCOMPARE(exchange("127.0.0.1", http.port, get("GetWeight"), 300ms), QByteArray());
}

void StationHttpTest::netPortForms_data() {
    QTest::addColumn<QString>("pattern"); // %1 is the port
    QTest::newRow("hexadecimal") << "0x%1";
    QTest::newRow("hexadecimal, capital X") << "0X%1";
    QTest::newRow("beyond 16 bits") << "+65536";
}

// NetPort as hexadecimal, or beyond 65535 (the server takes the low 16 bits).
void StationHttpTest::netPortForms() {
    QFETCH(QString, pattern);
    const quint16 port = freePort();
    LineConfig config;
    config.port = QStringLiteral("COM1");
    config.netPort = pattern.startsWith(u'+') ? QString::number(port + 65536)
                                              : pattern.arg(QString::number(port, 16).toUpper());
    config.autoStartNet = true;
    StationOnLine st(config);
    QVERIFY(st.view.messages.isEmpty());
    QVERIFY(st.station->httpServer().active());
    QCOMPARE(st.station->httpServer().port(), port);
    QCOMPARE(st.view.networkPanel, QStringLiteral("Сетевой %1 открыт").arg(port));
    auto reply = exchangeAsync("127.0.0.1", port, get("GetTrafficState"));
    QVERIFY(waitServing(reply));
    QCOMPARE(bodyOf(reply.get()), QByteArray("0000"));
}

// ---- the keys on the real light state and line -----------------------------------------

void StationHttpTest::setTrafficStateDrivesTheLine() {
    HttpStation http;
    QCOMPARE(http.startupBytes.right(10), stateCommand(0));

    QCOMPARE(http.askBody("SetTrafficState=0101"), QByteArray("Success"));
    // The answer is sent only after the command was written to the line.
    QCOMPARE(spaced(http.lineBytes(10)), spaced(hex("FF 3F 20 58 01 0A 3F 3F B3 03")));
    QCOMPARE(http.station->lights().state().toStateString(), QStringLiteral("0101"));
    QCOMPARE(http.view.lightsShown.last().toStateString(), QStringLiteral("0101"));

    QCOMPARE(http.askBody("GetTrafficState"), QByteArray("0101"));
    QCOMPARE(http.lineBytes(0), QByteArray());
    QVERIFY(http.view.messages.isEmpty());
}

void StationHttpTest::getWeightAnswersTheLastReply() {
    HttpStation http;
    QCOMPARE(statusLineOf(http.ask(get("GetWeight"))),
             QByteArray("HTTP/1.1 503 Service Unavailable")); // nothing decoded, polling off

    http.indicatorReplies();
    QTRY_COMPARE(http.station->weighing().value(), 12.34);
    const QString expected =
        QStringLiteral("12") + startupDecimalSeparator() + QStringLiteral("34");
    QCOMPARE(QString::fromLatin1(http.askBody("GetWeight")), expected);
    // No request waits for the indicator: nothing was asked on the line.
    QCOMPARE(http.lineBytes(0), QByteArray());
}

// Not "Success" for a command that never went out: 503 with the reason. The flags and the
// pictures keep the state they had; nothing is sent later.
void StationHttpTest::closedPortAnswers503() {
    HttpStation http({.autoStart = true, .lineOpen = false});
    QVERIFY(!http.station->serialLine().isOpen());
    http.view.clearLog();

    const QByteArray answer = http.ask(get("SetTrafficState=0101"));
    QCOMPARE(statusLineOf(answer), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(bodyOf(answer), QByteArray("Port not connected"));
    QCOMPARE(http.log(), QStringList{NotConnected});
    QCOMPARE(http.station->lights().state().toStateString(), QStringLiteral("0000"));
    QCOMPARE(http.view.lightsShown.last().toStateString(), QStringLiteral("0000"));
    QCOMPARE(http.lineBytes(0), QByteArray());
    QVERIFY(http.view.messages.isEmpty());
}

void StationHttpTest::keysActingOnTheStation_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // the whole answer with its Date masked
    QTest::addColumn<QString>("after");
    QTest::addColumn<QList<int>>("commands"); // masks of the state commands on the line

    const QByteArray tail = "Date: *\r\nServer: Simple HTTP Server 0.1\r\n\r\n";
    auto text = [&tail](const QByteArray& body, bool head = false) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; "
               "charset=ISO-8859-1\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n" + tail + (head ? QByteArray() : body);
    };
    const QByteArray empty = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n" + tail;
    auto status = [&tail](const QByteArray& line, const QByteArray& body) {
        return "HTTP/1.1 " + line +
               "\r\nConnection: close\r\nContent-Type: text/html; "
               "charset=ISO-8859-1\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n" + tail + body;
    };

    QTest::newRow("the value given twice alike")
        << "0000" << get("SetTrafficState=1111&SetTrafficState=1111") << text("Success") << "1111"
        << QList<int>{15, 15};
    QTest::newRow("bare key turns all red, then reads")
        << "1111" << get("SetTrafficState&GetTrafficState") << text("0000") << "0000"
        << QList<int>{0};
    // A filter in front of the station may read either value: neither is taken.
    QTest::newRow("two values: refused")
        << "0000" << get("SetTrafficState=1111&SetTrafficState=0000")
        << status("400 Bad Request", "Ambiguous SetTrafficState") << "0000" << QList<int>{};
    QTest::newRow("two values in two letter cases: refused")
        << "0000" << get("settrafficstate=1010&SetTrafficState=0000")
        << status("400 Bad Request", "Ambiguous SetTrafficState") << "0000" << QList<int>{};
    QTest::newRow("HEAD changes nothing")
        << "0000" << QByteArray("HEAD /?SetTrafficState=1010 HTTP/1.1\r\n\r\n")
        << QByteArray(
               "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Type: text/html; "
               "charset=ISO-8859-1\r\nContent-Length: 18\r\nDate: *\r\nServer: Simple HTTP Server "
               "0.1\r\nAllow: GET, POST\r\n\r\n")
        << "0000" << QList<int>{};
    QTest::newRow("POST form body")
        << "0000"
        << QByteArray("POST /any/path HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded"
                      "\r\nContent-Length: 20\r\n\r\nSetTrafficState=0011")
        << text("Success") << "0011" << QList<int>{12};
    QTest::newRow("PUT changes nothing")
        << "0110" << QByteArray("PUT /?SetTrafficState=1111 HTTP/1.1\r\n\r\n") << empty << "0110"
        << QList<int>{};
    QTest::newRow("DELETE changes nothing")
        << "0110" << QByteArray("DELETE /?SetTrafficState HTTP/1.1\r\n\r\n") << empty << "0110"
        << QList<int>{};
}

void StationHttpTest::keysActingOnTheStation() {
    QFETCH(QString, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, after);
    QFETCH(QList<int>, commands);
    HttpStation http;
    http.station->lights().write(before, QStringLiteral("test"));
    http.lineBytes(10); // the starting state's command

    QCOMPARE(maskDate(http.ask(request)), answer);
    QCOMPARE(http.station->lights().state().toStateString(), after);
    QCOMPARE(spaced(http.lineBytes(10 * commands.size())), spaced(stateCommands(commands)));
}

// ---- what the station shows ------------------------------------------------------------

// The network panel says the server listens on its port, through every connection's
// opening and end.
void StationHttpTest::networkPanelFollowsTheConnection() {
    HttpStation http({.autoStart = true, .lineOpen = false});
    const QString listening = listeningOn(http.port);

    RawConnection connection;
    QVERIFY(connection.connectTo("127.0.0.1", http.port));
    QTRY_COMPARE(http.view.networkPanel, listening);
    http.view.networkPanel.clear();
    QVERIFY(connection.send(get("GetTrafficState")));
    QCOMPARE(bodyOf(connection.readUntilClosed(1s)), QByteArray("0000"));
    QTRY_COMPARE(http.view.networkPanel, listening); // told again as the connection ended

    QCOMPARE(http.askBody("GetTrafficState"), QByteArray("0000"));
    http.view.networkPanel.clear();
    QCOMPARE(http.askBody("GetTrafficState"), QByteArray("0000"));
    QTRY_COMPARE(http.view.networkPanel, listening);
}

void StationHttpTest::debugModeShowsTheRequest() {
    WorkingDir cwd;
    HttpStation http({.autoStart = true,
                      .lineOpen = false,
                      .debug = true,
                      .maxAgeMs = 0}); // the last weight forever
    QCOMPARE(http.log(), (QStringList{QStringLiteral("Traffic state: 0"), NotConnected}));

    QCOMPARE(http.askBody("GetWeight&a+b=%41%2B&&SetTrafficState=1001"),
             QByteArray("Port not connected"));
    const QStringList request{"GetWeight", "a b=A+",
                              "",          "SetTrafficState=1001",
                              "HTTP/1.1",  "GetWeight&a+b=%41%2B&&SetTrafficState=1001",
                              "/",         "GetWeight&a+b=%41%2B&&SetTrafficState=1001"};
    QCOMPARE(http.view.requestParameters, request);
    QCOMPARE(http.log(), request + QStringList{NotConnected}); // nothing is pushed

    // A form body: the raw parameters join it with the query; an HTTP/1.0 request line.
    const QByteArray post = "POST /p/q%20r?x=1 HTTP/1.0\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\n"
                            "GetWeight";
    QCOMPARE(bodyOf(http.ask(post)), QByteArray("0"));
    // A read is answered from the HTTP thread; its lines follow on the main thread.
    QTRY_COMPARE(http.log(),
                 (QStringList{"GetWeight", "x=1", "HTTP/1.0", "x=1", "/p/q%20r", "GetWeight&x=1"}));

    // A lone "&" is one empty entry: an empty first line. No query: empty lines.
    QCOMPARE(http.ask("GET /?& HTTP/1.1\r\n\r\n").left(15), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(http.log(), (QStringList{"", "HTTP/1.1", "&", "/", "&"}));
    QCOMPARE(http.ask("GET /x HTTP/1.1\r\n\r\n").left(15), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(http.log(), (QStringList{"HTTP/1.1", "", "/x", ""}));

    QTRY_COMPARE(http.view.networkPanel, listeningOn(http.port));
    const QStringList lines =
        readUtf16File(cwd.file(QStringLiteral("current.log"))).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.last(), QString());
    for (int i = 0; i < 8; ++i) {
        const QString text = i % 2 ? QStringLiteral("GET: TIdHTTPRequestInfo")
                                   : QStringLiteral("HTTP server - onConnected");
        QVERIFY2(lines[i].endsWith(QStringLiteral(": ") + text), qPrintable(lines[i]));
    }
    QVERIFY(!QFile::exists(http.dir.file(QStringLiteral("current.log"))));
}

// "current.log" cannot be opened (a folder holds its name): the lines are lost silently.
void StationHttpTest::unwritableLogChangesNoAnswer() {
    WorkingDir cwd;
    QVERIFY(QDir().mkdir(cwd.file(QStringLiteral("current.log"))));

    HttpStation http({.autoStart = true, .lineOpen = true, .debug = true});
    QCOMPARE(http.askBody("SetTrafficState=0110&GetTrafficState"), QByteArray("0110"));
    QTRY_COMPARE(http.view.networkPanel, listeningOn(http.port));
    QVERIFY(http.view.messages.isEmpty());
}

// Lights that cannot be shown (a picture is missing) end the push inside the request: the
// request answers 500 with the error's text, no message appears, and the flags keep their
// new values.
void StationHttpTest::failingPushAnswers500() {
    HttpStation http;
    const QString name = QStringLiteral("green-left-light_32.bmp");
    http.view.pictureError = QStringLiteral("Cannot open file \"%1\". No such file or directory")
                                 .arg(http.dir.file(name));

    const QByteArray answer = http.ask(get("SetTrafficState=1111"));
    QCOMPARE(statusLineOf(answer), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QVERIFY2(bodyOf(answer).contains(name.toLatin1()), answer.constData());
    QVERIFY(http.view.messages.isEmpty());
    QCOMPARE(http.station->lights().state().toStateString(), QStringLiteral("1111"));
    QCOMPARE(http.lineBytes(10), stateCommand(15));
    QCOMPARE(http.askBody("GetTrafficState"), QByteArray("1111"));

    http.view.pictureError.clear();
    QCOMPARE(http.askBody("SetTrafficState=0101"), QByteArray("Success"));
    QCOMPARE(http.lineBytes(10), stateCommand(10));
    QCOMPARE(http.view.lightsShown.last().toStateString(), QStringLiteral("0101"));
    QVERIFY(http.view.messages.isEmpty());
}

// ---- many clients, and shutting down ---------------------------------------------------

// Each client sets one of a few whole states and reads the state back in the same request,
// then reads it alone. Requests are applied one after another on the main thread, so the
// read-back is always the client's own state and a lone read is always a whole state.
void StationHttpTest::concurrentClientsSeeWholeStates() {
    HttpStation http;
    const QStringList states{"0000", "1111", "0110", "1001", "1100"};
    constexpr int clients = 16;
    constexpr int rounds = 25; // two requests each

    std::atomic<int> done{0};
    std::vector<QStringList> failures(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const char* host = c % 2 ? "::1" : "127.0.0.1";
            for (int r = 0; r < rounds; ++r) {
                const QString state = states[(c + r) % states.size()];
                const QByteArray own = bodyOf(
                    exchange(host, http.port,
                             get("SetTrafficState=" + state.toLatin1() + "&GetTrafficState")));
                if (own != state.toLatin1())
                    failures[c].append(QStringLiteral("set %1, read back %2")
                                           .arg(state, QString::fromLatin1(own)));
                const QByteArray seen = bodyOf(exchange(host, http.port, get("GetTrafficState")));
                if (!states.contains(QString::fromLatin1(seen)))
                    failures[c].append(QStringLiteral("read %1").arg(QString::fromLatin1(seen)));
            }
            ++done;
        });
    }

    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (done < clients && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        line += http.line.readAvailable();
    }
    for (auto& thread : threads)
        thread.join();
    line += http.lineBytes(clients * rounds * 10 - line.size());

    for (const QStringList& f : failures)
        QVERIFY2(f.isEmpty(), qPrintable(f.join(QStringLiteral("; "))));
    // The line carries exactly one whole state command per set, nothing else.
    QCOMPARE(line.size(), clients * rounds * 10);
    std::set<int> masks;
    for (const QString& state : states)
        masks.insert(maskOf(state));
    for (qsizetype at = 0; at < line.size(); at += 10) {
        const QByteArray command = line.mid(at, 10);
        QVERIFY2(masks.count(std::uint8_t(command[5])) && command == stateCommand(command[5]),
                 qPrintable(spaced(command)));
    }
    QVERIFY(states.contains(http.station->lights().state().toStateString()));
    QVERIFY(http.view.messages.isEmpty());
}

void StationHttpTest::shutdownWithRequestsWaiting_data() {
    QTest::addColumn<bool>("shutDownFirst");
    QTest::newRow("station destroyed") << false;
    QTest::newRow("shut down, then destroyed") << true;
}

// Requests wait for the main thread while it shuts the station down: shutting down returns
// at once, and every client gets its answer or a closed connection, never a hang.
void StationHttpTest::shutdownWithRequestsWaiting() {
    QFETCH(bool, shutDownFirst);
    HttpStation http;
    WaitingRequests waiting;
    QVERIFY(startWaitingRequests(waiting, http.port));

    QElapsedTimer clock;
    clock.start();
    if (shutDownFirst) {
        http.station->shutdown();
        QVERIFY(!http.station->httpServer().active());
        QVERIFY(!http.station->serialLine().isOpen());
    }
    http.station.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    QString why;
    QVERIFY2(waitingRequestsEnded(waiting, why), qPrintable(why));
    serveFor(200ms); // wake-ups still queued for the station must find nothing to run
    // Shutdown puts the lights to red before the port closes; nothing after it.
    QCOMPARE(http.lineBytes(shutDownFirst ? 10 : 0),
             shutDownFirst ? stateCommand(0) : QByteArray());
    QCOMPARE(exchange("127.0.0.1", http.port, get("GetWeight"), 300ms), QByteArray());
    QVERIFY(http.view.messages.isEmpty());
}

// Reads are answered on the HTTP thread from the published state, writes on the main
// thread: a read that starts after a write's answer sees that write, while 15 other clients
// read all the time.
void StationHttpTest::readAfterAWriteSeesIt() {
    HttpStation http;
    const QList<QByteArray> states{"0101", "1010", "0000", "1111", "0011"};
    constexpr int readers = 15;
    constexpr int writes = 100;
    std::atomic<bool> writing{true};
    QStringList writerFailures;
    std::vector<QStringList> readerFailures(readers);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < writes; ++i) {
            const QByteArray state = states[i % states.size()];
            const QByteArray set =
                bodyOf(exchange("127.0.0.1", http.port, get("SetTrafficState=" + state)));
            const QByteArray seen = bodyOf(exchange("::1", http.port, get("GetTrafficState")));
            if (set != "Success" || seen != state)
                writerFailures << QStringLiteral("%1: %2, then read %3")
                                      .arg(QString::fromLatin1(state), QString::fromLatin1(set),
                                           QString::fromLatin1(seen));
        }
        writing = false;
    });
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            while (writing) {
                const QByteArray seen = bodyOf(
                    exchange("127.0.0.1", http.port, get("GetTrafficState&GetTrafficState")));
                if (!states.contains(seen))
                    readerFailures[r] << QString::fromLatin1(seen);
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    while (writing && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        http.line.readAvailable();
    }
    writing = false;
    for (auto& thread : threads)
        thread.join();
    QVERIFY2(writerFailures.isEmpty(), qPrintable(writerFailures.join(QStringLiteral("; "))));
    for (const QStringList& f : readerFailures)
        QVERIFY2(f.isEmpty(), qPrintable(f.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(StationHttpTest)
#include "tst_station_http.moc"
