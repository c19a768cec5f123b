// The station closed by default against the network, with the real program on the line
// simulator: the simulator's "Lights:" lines are the truth of what reached the lights. A
// browser cannot write from another page, a rebound host name reads and writes nothing,
// ambiguous writes are refused, refused writes leave a trace and token guesses are slowed,
// and the panel keeps out of other sites' frames.

#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace kelvarin::test;

namespace {

// "Lights: 1 red, 2 green, 3 red, 4 red" for "0100".
QByteArray lightsLine(const QByteArray& state) {
    // The result is compared with the simulator's output as it stands, so spaces and commas count.
    // `state` needs at least four characters; each one other than '1' reads as red.
    QByteArray line = "Lights:";
    for (int i = 0; i < 4; ++i)
        line +=
            (i ? ", " : " ") + QByteArray::number(i + 1) + (state[i] == '1' ? " green" : " red");
    return line;
}

// The "Lights:" lines in the simulator's output.
QList<QByteArray> lightsLines(const QByteArray& output) {
    // Trimming removes a carriage return left by the split, so the lines compare equal to those of
    // lightsLine().
    QList<QByteArray> lines;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("Lights:"))
            lines << line.trimmed();
    }
    return lines;
}

// A request with its head fields ("Name: value" lines) and a body.
QByteArray httpRequest(const QByteArray& method, const QByteArray& target, const QByteArray& fields,
                       const QByteArray& body = {}) {
    // Each line in `fields` has to end with its own CRLF, because the blank line that closes the
    // head is appended directly. Content-Length is added only for a body that is not empty.
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n" + fields;
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

QByteArray fieldOf(const QByteArray& answer, const QByteArray& name) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        // The name is matched with its letter case and must be followed by a colon and a space;
        // these two characters are what the +2 skips. A field that is absent gives an empty
        // result, which the comparisons then report.
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

// The station on the simulator's line, its HTTP server on a free port.
struct LiveStation {
    // Members are destroyed in reverse order, so the station goes before the simulator whose line
    // it uses.
    Simulator sim;
    StationProcess station;
    quint16 port = 0;
    QByteArray simSeen; // the simulator's output not yet looked at
    int sentinels = 0;
    QString log; // the station's output so far

    const QString& logSoFar() {
        // Output is appended at each call, so a line read while waiting for one text can still be
        // found by a later check.
        log += QString::fromUtf8(station.output());
        return log;
    }

    bool start(const QByteArray& network) {
        // The simulator has to run first, since the name of its line goes into the station's
        // configuration.
        const QString line = startSimulator(sim, {});
        if (line.isEmpty())
            return false;
        port = freePort();
        // `network` comes last so that its lines fall into the [Network] section; callers pass
        // lines such as "WriteToken=s3cret\n".
        station.writeConfig("[Connection]\nPort=" + line.toUtf8() +
                            "\nAutoOpen=1\n[Network]\nNetPort=" + QByteArray::number(port) +
                            "\nAutoStart=1\n" + network);
        // Headless: the operator log goes to the output.
        station.setArguments({QStringLiteral("--headless"), QStringLiteral("--config"),
                              station.appDir() + QStringLiteral("/config.ini")});
        station.start();
        // Started when the all-red state of start-up reached the lights.
        const bool started = waitListening(port) && simulatorSays(sim, lightsLine("0000"), simSeen);
        // The start-up line is dropped, so it is not counted among the lines that the first
        // requests cause.
        simSeen.clear();
        return started;
    }

    // What the simulator printed within `ms` more.
    QByteArray simulatorOutputFor(int ms) {
        // The text is one the simulator is not expected to print, which turns the wait into a
        // timed read. The result also holds output that was already in simSeen and not yet looked
        // at.
        simulatorSays(sim, "(nothing to wait for)", simSeen, ms);
        return simSeen;
    }

    // `host` is the address to connect to, and with a loopback address it also decides which
    // source the station sees. The Host field is part of `request` and may name something quite
    // different.
    QByteArray ask(const QByteArray& request, const char* host = "127.0.0.1") {
        return exchange(host, port, request);
    }

    // The "Lights:" lines the line took since the last call: a plain write of a state of its
    // own follows, and what came before its line is what the requests before it sent.
    QList<QByteArray> lightsSinceLast() {
        // The two states alternate, so a sentinel differs from the one before it, and neither is
        // the 1111 that the rows try to write. The first call sends 0001, the second 0010.
        const QByteArray sentinel = ++sentinels % 2 ? "0001" : "0010";
        // The write carries no token, so this method is for a station started without WriteToken.
        const QByteArray answer =
            ask(httpRequest("GET", "/?SetTrafficState=" + sentinel, "Host: 127.0.0.1\r\n"));
        // A lost sentinel returns a text that is no "Lights:" line. An empty list would look like
        // "nothing was sent" and let a refusal row pass.
        if (bodyOf(answer) != "Success" || !simulatorSays(sim, lightsLine(sentinel), simSeen))
            return {"(the sentinel " + sentinel + " did not reach the lights)"};
        // Requests reach the line in order, so everything before the sentinel's line belongs to
        // earlier requests. After one accepted 1111 the part before it holds exactly that line;
        // after a refusal it holds none.
        const qsizetype at = simSeen.indexOf(lightsLine(sentinel));
        const QList<QByteArray> lines = lightsLines(simSeen.left(at));
        const qsizetype end = simSeen.indexOf('\n', at);
        // The sentinel's own line is cut off with its line end, so the next call starts behind it.
        simSeen = end < 0 ? QByteArray() : simSeen.mid(end + 1);
        return lines;
    }
};

} // namespace

// The data-driven tests share one station without a token, and the rows that could write finish
// with lightsSinceLast(), so each row sees only its own lines. The test of refusals starts a
// second station with a token, whose journal then holds only the refusals made there.
class ClosedHttpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveStation> live_;
    QByteArray own_; // "127.0.0.1:<port>"

private Q_SLOTS:
    void initTestCase() {
        live_ = std::make_unique<LiveStation>();
        // The two allowed names are for browsersNameTheStation(), which uses one of them in
        // another letter case.
        QVERIFY(live_->start("AllowHost=scale.example, other.example\n"));
        // The port is known only after the start. Qt Test runs this function before the _data
        // functions, so they can build their requests from own_ and the port.
        own_ = "127.0.0.1:" + QByteArray::number(live_->port);
        live_->lightsSinceLast(); // from here on, each row's lines
    }
    void cleanupTestCase() { live_.reset(); }

    // Writes from browsers: only from the station's own pages, or what the user typed; every
    // other caller is unaffected.
    void browsersCannotWrite_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reaches");  // 1111 reached the lights
        QTest::addColumn<QString>("cause"); // the log line of a refusal

        // Host names the station correctly in each row, so a refusal here comes from the other
        // fields and not from the name.
        const QByteArray host = "Host: " + own_ + "\r\n";
        const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
        const QByteArray json = "Content-Type: application/json\r\n";
        const QByteArray body = "{\"state\":\"1111\"}";
        QTest::newRow("no browser: classic key")
            << httpRequest("GET", "/?SetTrafficState=1111", host) << 200 << true << "";
        QTest::newRow("no browser: JSON")
            << httpRequest("PUT", "/api/lights", host + json, body) << 200 << true << "";
        // Browsers send "none" when the user started the navigation, with no page behind it. The
        // prefetch row below sends the same value and is still refused.
        QTest::newRow("typed into the address bar")
            << httpRequest("GET", "/?SetTrafficState=1111",
                           host + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n")
            << 200 << true << "";
        // Origin repeats scheme, name and port of the address asked, which is what makes the page
        // the station's own.
        QTest::newRow("the panel, from its own origin")
            << httpRequest("PUT", "/api/lights",
                           host + json + "Origin: http://" + own_ +
                               "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n",
                           body)
            << 200 << true << "";
        // An image request carries no Origin, so Sec-Fetch-Site alone has to give it away.
        QTest::newRow("img on another site")
            << httpRequest("GET", "/?SetTrafficState=1111",
                           host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                                  "Sec-Fetch-Dest: image\r\n")
            << 403 << false << "403 cross-site";
        // Here the Sec-Fetch fields are absent and Origin alone decides, hence the other cause in
        // the log.
        QTest::newRow("form posted from another origin")
            << httpRequest("POST", "/", host + form + "Origin: http://attacker.example\r\n",
                           "SetTrafficState=1111")
            << 403 << false << "403 foreign origin";
        // Another port on the same machine is a different origin, and "same-site" is not enough to
        // write. Both fields speak against the request; the expected cause shows that
        // Sec-Fetch-Site is the one reported.
        QTest::newRow("no-cors fetch from the same site, another port")
            << httpRequest("POST", "/?SetTrafficState=1111",
                           host + "Origin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n"
                                  "Content-Type: text/plain\r\n",
                           "x")
            << 403 << false << "403 cross-site";
        QTest::newRow("JSON from another origin")
            << httpRequest("PUT", "/api/lights",
                           host + json + "Origin: http://attacker.example\r\n", body)
            << 403 << false << "403 foreign origin";
        // Browsers send the word "null" as the origin of a sandboxed frame. It must count as
        // foreign and not as a missing field.
        QTest::newRow("sandboxed frame")
            << httpRequest("GET", "/?SetTrafficState=1111", host + "Origin: null\r\n") << 403
            << false << "403 foreign origin";
        // A prefetch is made before the user has decided to open the address, so it must not
        // switch the lights, even though the site field says "none".
        QTest::newRow("prefetch") << httpRequest(
                                         "GET", "/?SetTrafficState=1111",
                                         host + "Sec-Fetch-Site: none\r\nSec-Purpose: prefetch\r\n")
                                  << 403 << false << "403 prefetch";
        // This request has no browser fields at all: HEAD is refused for its method, whoever sends
        // it.
        QTest::newRow("HEAD never writes")
            << httpRequest("HEAD", "/?SetTrafficState=1111", host) << 405 << false << "405 HEAD";
    }
    void browsersCannotWrite() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, reaches);
        QFETCH(QString, cause);
        const QByteArray answer = live_->ask(request);
        QCOMPARE(statusOf(answer), status);
        // The whole list is compared, so an accepted write must reach the lights exactly once and
        // a refused one not at all.
        QCOMPARE(live_->lightsSinceLast(),
                 reaches ? QList<QByteArray>{lightsLine("1111")} : QList<QByteArray>{});
        // The log comes from another process and may arrive after the answer, hence the repeated
        // check. Rows that share a cause may get no line of their own, because repeats within a
        // minute are only counted; the collected log still holds the first one. The opening
        // bracket marks the end of the cause.
        if (!cause.isEmpty())
            QTRY_VERIFY(live_->logSoFar().contains(QStringLiteral("Запись отклонена: ") + cause +
                                                   QStringLiteral(" (")));
    }

    // The head fields real clients send to the station's LAN address over plain HTTP. Programs
    // (the Windows scripting objects, Indy, .NET, curl, Python) switch the lights, whatever
    // Accept-Language; a browser is known by its agent, Referer or navigation, and another
    // site's image, form or fetch changes nothing.
    void realClients_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("cause"); // the log line of a refusal; empty: it writes

        // The Host field names a LAN address while the connection still goes to the loopback
        // address. An address literal is accepted as a name, so these rows depend on the caller's
        // other fields.
        const QByteArray host = "Host: 192.168.5.10:17000\r\n";
        const QByteArray target = "/?SetTrafficState=1111";
        // Browsers leave out the Sec-Fetch fields for a plain HTTP address that is not local. What
        // remains to tell a browser from a program is the agent, Referer and Origin.
        const QByteArray chrome = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                                  "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
                                  "Safari/537.36\r\n";
        const QByteArray chromeTail = "Accept-Encoding: gzip, deflate\r\n"
                                      "Accept-Language: ru-RU,ru;q=0.9,en-US;q=0.8\r\n";
        const QByteArray foreign = "Referer: http://attacker.example/page.html\r\n";
        // The agent starts with "Mozilla" and there is an Accept-Language, yet this is a program
        // and must write. A check on either of these alone would lock it out.
        QTest::newRow("Windows scripting object (WinINet)")
            << httpRequest("GET", target,
                           "Accept: */*\r\nAccept-Language: ru\r\nUA-CPU: AMD64\r\n"
                           "Accept-Encoding: gzip, deflate\r\nUser-Agent: Mozilla/4.0 "
                           "(compatible; MSIE 7.0; Windows NT 10.0; Win64; x64; Trident/7.0; "
                           ".NET4.0C; .NET4.0E)\r\n" +
                               host + "Connection: Keep-Alive\r\n")
            << 200 << "";
        QTest::newRow("WinHTTP")
            << httpRequest("GET", target,
                           "Accept: */*\r\nUser-Agent: Mozilla/4.0 (compatible; Win32; "
                           "WinHttp.WinHttpRequest.5)\r\n" +
                               host + "Connection: Keep-Alive\r\n")
            << 200 << "";
        // Another program whose agent begins with "Mozilla", this time without a language.
        QTest::newRow("Indy") << httpRequest(
                                     "GET", target,
                                     host +
                                         "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n")
                              << 200 << "";
        // Host is the only field here: a caller that says nothing about itself counts as a
        // program.
        QTest::newRow(".NET HttpClient") << httpRequest("GET", target, host) << 200 << "";
        QTest::newRow(".NET WebClient, form POST")
            << httpRequest("POST", "/",
                           "Content-Type: application/x-www-form-urlencoded\r\n" + host +
                               "Connection: Keep-Alive\r\n",
                           "SetTrafficState=1111")
            << 200 << "";
        QTest::newRow("curl") << httpRequest("GET", target,
                                             host + "User-Agent: curl/7.88.1\r\nAccept: */*\r\n")
                              << 200 << "";
        QTest::newRow("Python requests")
            << httpRequest("GET", target,
                           host + "User-Agent: python-requests/2.28.1\r\nAccept-Encoding: "
                                  "gzip, deflate\r\nAccept: */*\r\nConnection: keep-alive\r\n")
            << 200 << "";
        QTest::newRow("Python urllib")
            << httpRequest("GET", target,
                           "Accept-Encoding: identity\r\n" + host +
                               "User-Agent: Python-urllib/3.11\r\nConnection: close\r\n")
            << 200 << "";
        // A GET for an image has no Origin, so the cause is an unknown page, even though Referer
        // names one.
        QTest::newRow("Chromium: another site's image")
            << httpRequest("GET", target,
                           host + "Connection: keep-alive\r\n" + chrome +
                               "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,"
                               "*/*;q=0.8\r\n" +
                               foreign + chromeTail)
            << 403 << "403 page not known";
        // Without Referer the browser's agent is enough for a refusal; leaving the page's address
        // out must not open the way.
        QTest::newRow("Chromium: another site's image, no Referer")
            << httpRequest("GET", target,
                           host + chrome + "Accept: image/avif,image/webp,*/*;q=0.8\r\n" +
                               chromeTail)
            << 403 << "403 page not known";
        QTest::newRow("Chromium: another site's form, GET")
            << httpRequest("GET", target,
                           host + "Upgrade-Insecure-Requests: 1\r\n" + chrome +
                               "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n" + foreign +
                               chromeTail)
            << 403 << "403 page not known";
        // Unlike the GET form above, a POST carries Origin, so the cause becomes the foreign
        // origin.
        QTest::newRow("Chromium: another site's form, POST")
            << httpRequest("POST", "/",
                           host +
                               "Origin: http://attacker.example\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Upgrade-Insecure-Requests: 1\r\n" +
                               chrome + foreign + chromeTail,
                           "SetTrafficState=1111")
            << 403 << "403 foreign origin";
        QTest::newRow("Chromium: another site's fetch, no-cors GET")
            << httpRequest("GET", target, host + chrome + "Accept: */*\r\n" + foreign + chromeTail)
            << 403 << "403 page not known";
        QTest::newRow("Chromium: another site's fetch, no-cors POST")
            << httpRequest("POST", target,
                           host +
                               "Origin: http://attacker.example\r\n"
                               "Content-Type: text/plain;charset=UTF-8\r\n" +
                               chrome + "Accept: */*\r\n" + foreign + chromeTail,
                           "x")
            << 403 << "403 foreign origin";
        // The same browser may write when Origin matches the Host field, name and port included.
        QTest::newRow("Chromium: the panel's own PUT")
            << httpRequest("PUT", "/api/lights",
                           host +
                               "Origin: http://192.168.5.10:17000\r\n"
                               "Content-Type: application/json\r\n" +
                               chrome + "Referer: http://192.168.5.10:17000/panel\r\n" + chromeTail,
                           "{\"state\":\"1111\"}")
            << 200 << "";
    }
    void realClients() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, cause);
        const QByteArray answer = live_->ask(request);
        QCOMPARE(statusOf(answer), status);
        // Only the classic key answers with this word; the PUT row goes to /api/lights and is
        // judged by its status and the lights.
        if (status == 200 && !request.startsWith("PUT"))
            QCOMPARE(bodyOf(answer), QByteArray("Success"));
        // An empty cause doubles as the mark of a row that writes.
        QCOMPARE(live_->lightsSinceLast(),
                 cause.isEmpty() ? QList<QByteArray>{lightsLine("1111")} : QList<QByteArray>{});
        if (!cause.isEmpty())
            QTRY_VERIFY(live_->logSoFar().contains(QStringLiteral("Запись отклонена: ") + cause +
                                                   QStringLiteral(" (")));
    }

    // A browser's request must name the station by a name that cannot be rebound: 421 on
    // every path, reads and writes alike. Callers that are no browser name any host.
    void browsersNameTheStation_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("caller"); // "page": a page of that name's own origin,
                                                // "plain": a browser over plain HTTP, "": none
        QTest::addColumn<QByteArray>("target"); // "/path" (GET) or "PUT /path"
        QTest::addColumn<int>("status");

        const QByteArray port = ":" + QByteArray::number(live_->port);
        const QByteArray rebound = "rebound.example" + port;
        const QByteArray status = "/api/status";
        // Reads are listed beside writes because a page on a rebound name counts as same-origin to
        // the browser and could read the answers too.
        for (const char* target :
             {"/api/status", "/api/journal", "/api/events", "/panel", "/metrics", "/?GetWeight",
              "/?SetTrafficState=1111", "PUT /?SetTrafficState=1111"})
            QTest::newRow(QByteArray("rebound name: ") + target)
                << rebound << QByteArray("page") << QByteArray(target) << 421;
        // This row has neither Origin nor Sec-Fetch-Site; the agent alone makes the caller a
        // browser.
        QTest::newRow("rebound name, plain HTTP GET")
            << rebound << QByteArray("plain") << QByteArray("/api/journal") << 421;
        // The same name without browser fields is served: the rule protects users of browsers and
        // leaves programs alone.
        QTest::newRow("rebound name, no browser") << rebound << QByteArray() << status << 200;
        // Another method on a classic path: the classic empty 200, as ever, where the Host is
        // allowed or the caller is no browser.
        QTest::newRow("rebound name, no browser, PUT")
            << rebound << QByteArray() << QByteArray("PUT /?SetTrafficState=1111") << 200;
        // The 200 does not mean a write: the test expects an empty body and no line at the lights.
        QTest::newRow("address literal, PUT") << "127.0.0.1" + port << QByteArray("page")
                                              << QByteArray("PUT /?SetTrafficState=1111") << 200;
        QTest::newRow("address literal")
            << "127.0.0.1" + port << QByteArray("page") << status << 200;
        // The brackets also tell the test to connect to ::1 instead of 127.0.0.1.
        QTest::newRow("IPv6 literal") << "[::1]" + port << QByteArray("page") << status << 200;
        QTest::newRow("localhost") << "localhost" + port << QByteArray("page") << status << 200;
        QTest::newRow("the machine's name")
            << QSysInfo::machineHostName().toUtf8() + port << QByteArray("page") << status << 200;
        // The configuration has "other.example", so this row passes only if letter case is
        // ignored.
        QTest::newRow("in AllowHost")
            << "Other.Example" + port << QByteArray("page") << status << 200;
        // "example" is the ending of both allowed names; a part of an allowed name must not be
        // enough.
        QTest::newRow("not in AllowHost")
            << "example" + port << QByteArray("page") << status << 421;
    }
    void browsersNameTheStation() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, caller);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QByteArray fields = "Host: " + host + "\r\n";
        if (caller == "page")
            fields += "Origin: http://" + host + "\r\nSec-Fetch-Site: same-origin\r\n";
        else if (caller == "plain")
            fields += "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, "
                      "like Gecko) Chrome/120.0.0.0 Safari/537.36\r\n";
        // "PUT /path" splits at the space. A plain "/path" has none: `space` is -1, the method
        // becomes GET and mid(0) keeps the whole target.
        const qsizetype space = target.indexOf(' ');
        const QByteArray method = space < 0 ? QByteArray("GET") : target.left(space);
        const QByteArray answer = live_->ask(httpRequest(method, target.mid(space + 1), fields),
                                             host.startsWith('[') ? "::1" : "127.0.0.1");
        QCOMPARE(statusOf(answer), status);
        if (method == "PUT" && status == 200)
            QCOMPARE(bodyOf(answer), QByteArray());
        // A refusal must not carry the data or the page it withholds, so the body is searched for
        // traces of both.
        if (status == 421)
            QVERIFY2(!bodyOf(answer).contains("\"lights\"") && !bodyOf(answer).contains("<html"),
                     answer.constData());
        // No row may write, including those whose target has SetTrafficState in it.
        QCOMPARE(live_->lightsSinceLast(), QList<QByteArray>{});
    }

    // Two readings of one write: refused, nothing sent. One reading, however written: as ever.
    void ambiguousWritesAreRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text"); // the answer's body
        QTest::addColumn<bool>("reaches");    // 1111 reached the lights

        const QByteArray host = "Host: 127.0.0.1\r\n";
        const QByteArray json = "Content-Type: application/json\r\n";
        const QByteArray ambiguous = "Ambiguous SetTrafficState";
        // Taking the first value or the last would each be a guess, so neither is sent.
        QTest::newRow("two values")
            << httpRequest("GET", "/?SetTrafficState=1111&SetTrafficState=0000", host) << 400
            << ambiguous << false;
        // The bare key stands for 0000, so it contradicts 1111 as a written value would.
        QTest::newRow("a value and the bare key (0000)")
            << httpRequest("GET", "/?SetTrafficState=1111&SetTrafficState", host) << 400
            << ambiguous << false;
        // The key is recognised in any letter case, so spelling it differently does not hide the
        // second reading.
        QTest::newRow("a lower-case value and the bare key")
            << httpRequest("GET", "/?settrafficstate=1111&SetTrafficState", host) << 400
            << ambiguous << false;
        QTest::newRow("two values, two letter cases")
            << httpRequest("GET", "/?settrafficstate=1111&SetTrafficState=0000", host) << 400
            << ambiguous << false;
        QTest::newRow("form body and query disagree")
            << httpRequest("POST", "/?SetTrafficState=0000",
                           host + "Content-Type: application/x-www-form-urlencoded\r\n",
                           "SetTrafficState=1111")
            << 400 << ambiguous << false;
        // The body has no Content-Type here, yet it still counts as a second reading of the write.
        QTest::newRow("a body of another type and the query disagree")
            << httpRequest("POST", "/?SetTrafficState=0000", host, "SetTrafficState=1111") << 400
            << ambiguous << false;
        // JSON parsers commonly keep one of two equal names without a word, so the repetition has
        // to be noticed before only one value is left.
        QTest::newRow("JSON name given twice")
            << httpRequest("PUT", "/api/lights", host + json,
                           "{\"state\":\"0000\",\"state\":\"1111\"}")
            << 400 << QByteArray("{\"error\":\"\\\"state\\\" given more than once\"}") << false;
        // Each part is clear by itself; only the comparison of query and body shows the conflict.
        QTest::newRow("JSON body and query disagree")
            << httpRequest("PUT", "/api/lights?state=0000", host + json, "{\"state\":\"1111\"}")
            << 400 << QByteArray("{\"error\":\"the query and the body name different states\"}")
            << false;
        // Two equal values are one reading, even with the key in two letter cases, so the write
        // goes through.
        QTest::newRow("the value twice alike")
            << httpRequest("GET", "/?SetTrafficState=1111&settrafficstate=1111", host) << 200
            << QByteArray("Success") << true;
        // The query also asks for the state, so the answer is the new state, 1111, in place of
        // "Success".
        QTest::newRow("form body and query agree")
            << httpRequest("POST", "/?SetTrafficState=1111&GetTrafficState",
                           host + "Content-Type: application/x-www-form-urlencoded\r\n",
                           "SetTrafficState=1111")
            << 200 << QByteArray("1111") << true;
    }
    void ambiguousWritesAreRefused() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        QFETCH(bool, reaches);
        const QByteArray answer = live_->ask(request);
        QCOMPARE(statusOf(answer), status);
        QCOMPARE(bodyOf(answer), text);
        const QList<QByteArray> lines = live_->lightsSinceLast();
        // Only the first line is compared, so a further line after it would not fail the row.
        if (reaches)
            QVERIFY(!lines.isEmpty() && lines.first() == lightsLine("1111"));
        else
            QCOMPARE(lines, QList<QByteArray>{});
    }

    // The page keeps out of other sites' frames and is taken as the type it is sent as.
    void panelFields_data() {
        // HEAD has to show the same protective fields as GET, though it brings no page.
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("HEAD") << QByteArray("HEAD");
    }
    void panelFields() {
        QFETCH(QByteArray, method);
        const QByteArray answer = live_->ask(httpRequest(method, "/panel", "Host: 127.0.0.1\r\n"));
        QCOMPARE(statusOf(answer), 200);
        QCOMPARE(fieldOf(answer, "X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(fieldOf(answer, "X-Content-Type-Options"), QByteArray("nosniff"));
        const QByteArray policy = fieldOf(answer, "Content-Security-Policy");
        // This directive and X-Frame-Options both forbid framing; browsers that know
        // frame-ancestors follow it and ignore the older field.
        QVERIFY2(policy.contains("frame-ancestors 'none'"), policy.constData());
        // The hash changes with the page's script, so only its beginning is checked. It proves
        // that scripts are allowed by their content.
        QVERIFY2(policy.contains("script-src 'sha256-"), policy.constData());
    }

    // Refused writes are journalled, one record per source and cause a minute with a count,
    // and one log line each; an address that sent ten wrong tokens within a minute is answered
    // 429 whatever it sends, while another address is served.
    void refusedWritesLeaveATrace() {
        LiveStation guarded;
        QVERIFY(guarded.start("WriteToken=s3cret\n"));
        const QByteArray host = "Host: 127.0.0.1\r\n";
        const QByteArray guess = httpRequest("GET", "/?SetTrafficState=1111&token=guess", host);
        // The token is right here, so the refusal comes from the site field alone: knowing the
        // token does not let a foreign page write.
        const QByteArray crossSite = httpRequest("GET", "/?SetTrafficState=1111&token=s3cret",
                                                 host + "Sec-Fetch-Site: cross-site\r\n");
        const QByteArray right = httpRequest("GET", "/?SetTrafficState=1111&token=s3cret", host);
        // These come before the guesses because a slowed address gets 429 for its writes, which
        // would hide the 403. With the right token they do not add to the count of wrong ones.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(statusOf(guarded.ask(crossSite)), 403);
        // All ten guesses are still answered 401; the limit shows only at the next request.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(statusOf(guarded.ask(guess)), 401);
        // Even the right token is refused now, so someone guessing cannot tell from the answer
        // that a guess was right.
        const QByteArray throttled = guarded.ask(right);
        QCOMPARE(statusOf(throttled), 429);
        const int retryAfter = fieldOf(throttled, "Retry-After").toInt();
        // The count runs over one minute, so the wait asked for must lie between 1 and 60 seconds.
        QVERIFY2(retryAfter > 0 && retryAfter <= 60, throttled.constData());
        QCOMPARE(statusOf(guarded.ask(guess)), 429);
        // The JSON address takes the token in the Authorization field. It shares the count of
        // wrong tokens with the classic key but has to report the refusal as JSON.
        const QByteArray jsonRight =
            httpRequest("PUT", "/api/lights",
                        host + "Authorization: Bearer s3cret\r\nContent-Type: application/json\r\n",
                        "{\"state\":\"1111\"}");
        const QByteArray jsonThrottled = guarded.ask(jsonRight);
        QCOMPARE(statusOf(jsonThrottled), 429);
        QVERIFY2(bodyOf(jsonThrottled).startsWith("{\"error\":"), jsonThrottled.constData());
        // Nothing of it reached the lights; the right token from another address does.
        QCOMPARE(lightsLines(guarded.simulatorOutputFor(300)), QList<QByteArray>{});
        QCOMPARE(bodyOf(guarded.ask(right, "::1")), QByteArray("Success"));
        QVERIFY(simulatorSays(guarded.sim, lightsLine("1111"), guarded.simSeen));
        // A value the lights refuse: journalled too, logged once (by the lights).
        QCOMPARE(statusOf(guarded.ask(httpRequest("GET", "/?SetTrafficState=12&token=s3cret", host),
                                      "::1")),
                 400);
        // Reads are not slowed.
        QCOMPARE(bodyOf(guarded.ask(httpRequest("GET", "/?GetTrafficState", host))),
                 QByteArray("1111"));

        // While it runs: the first refusal of each source and cause, at once, as one line.
        const QString seenWhileRunning = guarded.logSoFar();
        // Two cross-site requests, ten guesses and two slowed classic writes leave one line each.
        // The slowed JSON write has the source "api" and so does not match this text.
        for (const char* cause : {"401 wrong token", "403 cross-site", "429 too many wrong tokens"})
            QCOMPARE(seenWhileRunning.count(QStringLiteral("Запись отклонена: %1 (http 127.0.0.1)")
                                                .arg(QLatin1String(cause))),
                     1);
        QTRY_VERIFY(guarded.logSoFar().contains(QStringLiteral("неверное значение")));
        // Checked after the wait above, when the line about the wrong value has arrived, so that
        // the value's refusal has had its chance to show up a second time.
        QVERIFY(!guarded.logSoFar().contains(QStringLiteral("Запись отклонена: 400")));
        // The stop has to come before the journal is read, because the refusals counted since the
        // first record are written only then.
        QCOMPARE(guarded.station.stop(), 0);

        // After the stop every refusal is counted: at most one record per source and cause
        // for the minute, and one at the stop for the rest.
        QMap<QString, QList<qint64>> counts;
        const QDir journal(guarded.station.workDir() + QStringLiteral("/journal"));
        // Records from all the journal's files are gathered; entryList() sorts by name, and within
        // a file the counts keep the order of writing.
        for (const QString& name : journal.entryList({QStringLiteral("*.jsonl")})) {
            QFile file(journal.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n')) {
                // The empty piece after the last line end parses to an empty object, whose kind
                // does not match, so it is skipped.
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                if (record.value(u"kind").toString() == u"refusal")
                    counts[record.value(u"source").toString() + u' ' +
                           record.value(u"detail").toString()]
                        << record.value(u"facts").toObject().value(u"count").toInteger();
            }
        }
        using Counts = QMap<QString, QList<qint64>>;
        // The first refusal is recorded at once with count 1 and the stop adds the rest: ten
        // guesses give 1 and 9, two cross-site requests 1 and 1, two slowed classic writes 1 and
        // 1. A source and cause met once has no second record.
        QCOMPARE(counts, (Counts{{"http 127.0.0.1 401 wrong token", {1, 9}},
                                 {"http 127.0.0.1 403 cross-site", {1, 1}},
                                 {"http 127.0.0.1 429 too many wrong tokens", {1, 1}},
                                 {"api 127.0.0.1 429 too many wrong tokens", {1}},
                                 {"http ::1 400 Invalid SetTrafficState value", {1}}}));
    }
};

// The test needs an event loop for its processes but no window system, so it can run without a
// display.
QTEST_GUILESS_MAIN(ClosedHttpTest)
#include "tst_closed_http.moc"
