// What keeps the lights safe and the answers true: strict light values, no "Success" for a
// command that did not go out, no stale weight served as live, at most one green when the
// site asks for it, and a lost line found by any write handled as polling finds it.

#include "core/TrafficLights.h"
#include "journal/JournalReader.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "station/RequestDoor.h"
#include "station/StationStatus.h"
#include "support/Hex.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationOnLine.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;
using namespace std::chrono_literals;

namespace {

// A station on a pseudo-terminal with its HTTP server on a free port, its port opened after
// start-up and the point-position query read away.
struct SafeStation : StationOnLine {
    explicit SafeStation(LineConfig config = {}) : SafeStation(config, freePort()) {}

    SafeStation(LineConfig config, quint16 p) : StationOnLine(withServer(config, p)), port(p) {
        connectPort();
        line.readExactly(7, 2000); // the point-position query
        view.clearLog();
    }

    QByteArray ask(const QByteArray& query) {
        return exchangeServing("127.0.0.1", port,
                               "GET /?" + query + " HTTP/1.1\r\nHost: station\r\n\r\n");
    }

    // A weight reply from the indicator at number 1: 12,34.
    void indicatorReplies() { line.writeBytes(weightReply(1234)); }

    quint16 port;

private:
    static LineConfig withServer(LineConfig config, quint16 port) {
        config.netPort = QString::number(port);
        config.autoStartNet = true;
        return config;
    }
};

// The state command for a mask of green lights, from its bytes on the wire: address 31,
// command 58, data 01, the mask, 3F, 3F; its check byte is B9 XOR the mask.
QByteArray stateCommand(int mask) {
    return QByteArray::fromHex(
        QString::asprintf("FF 3F 20 58 01 %02X 3F 3F %02X 03", mask, 0xB9 ^ mask).toLatin1());
}

} // namespace

class StationSafetyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void lightValues_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after"); // the lights after the request, from 1010
        QTest::addColumn<int>("mask");      // the green lights' mask the command carries
        QTest::newRow("valid") << QByteArray("SetTrafficState=0101") << 200 << "0101" << 0xA;
        QTest::newRow("empty value: all red")
            << QByteArray("SetTrafficState=") << 200 << "0000" << 0;
        QTest::newRow("bare key: all red") << QByteArray("SetTrafficState") << 200 << "0000" << 0;
        QTest::newRow("one character") << QByteArray("SetTrafficState=1") << 400 << "1010" << 0;
        QTest::newRow("three characters")
            << QByteArray("SetTrafficState=010") << 400 << "1010" << 0;
        QTest::newRow("five characters")
            << QByteArray("SetTrafficState=01010") << 400 << "1010" << 0;
        QTest::newRow("other characters")
            << QByteArray("SetTrafficState=x0y0") << 400 << "1010" << 0;
        QTest::newRow("escaped control character")
            << QByteArray("SetTrafficState=%0A111") << 400 << "1010" << 0;
        QTest::newRow("refused value ends the request")
            << QByteArray("SetTrafficState=11&GetTrafficState") << 400 << "1010" << 0;
    }

    // A value is four characters, each 0 or 1; anything else changes nothing, sends
    // nothing and logs one line.
    void lightValues() {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QString, after);
        QFETCH(int, mask);
        SafeStation st;
        st.station->lights().write(u"1010", QStringLiteral("test"));
        QCOMPARE(st.line.readExactly(10, 2000), stateCommand(0x5));
        st.view.clearLog();
        const qsizetype shown = st.view.lightsShown.size();
        const QByteArray answer = st.ask(query);
        QCOMPARE(statusOf(answer), status);
        QCOMPARE(st.station->lights().state().toStateString(), after);
        if (status == 200) {
            QCOMPARE(bodyOf(answer), QByteArray("Success"));
            QCOMPARE(st.line.readExactly(10, 2000), stateCommand(mask));
        } else {
            QCOMPARE(bodyOf(answer), QByteArray("Invalid SetTrafficState value"));
            QCOMPARE(st.line.readExactly(1, 100), QByteArray());
            QCOMPARE(st.log().size(), 1);
            QVERIFY(st.log()[0].startsWith(QStringLiteral("HTTP: ")));
            QVERIFY(!st.log()[0].contains(QLatin1Char('\n')));
            QVERIFY(st.view.lightsShown.size() == shown); // nothing shown anew
        }
    }

    void notDelivered_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("port closed") << "closed" << QByteArray("Port not connected");
        QTest::newRow("line lost") << "lost" << QByteArray("Line lost");
        QTest::newRow("write timed out") << "held" << QByteArray("Write timed out");
    }

    // 503 with the reason; the flags and pictures stay as the line last took them.
    void notDelivered() {
        QFETCH(QString, cause);
        QFETCH(QByteArray, reason);
        SafeStation st;
        if (cause == QLatin1String("closed")) {
            st.station->disconnectLine();
            st.line.readExactly(10, 1000); // the all-red of the disconnect
        } else if (cause == QLatin1String("held")) {
            // The far end holds the line with XOFF: the write gives up after its time-out.
            LineSettings settings = st.station->lineSettings();
            settings.flowControl = FlowControl::Software;
            st.station->applyLineSettings(settings);
            QVERIFY(st.line.writeBytes(QByteArray(1, char(0x13))));
            QTest::qWait(20);
        } else {
            // The far end fails while the port is open: the write meets it.
            st.line.closeMaster();
        }
        // Over the server for a closed port. A lost line is met by the write only while
        // the port's own error report has not closed the port yet: the request's work runs
        // at once, before the event loop, as a hand-over would run it.
        if (cause != QLatin1String("lost")) {
            const QByteArray answer = st.ask("SetTrafficState=0110");
            QCOMPARE(statusOf(answer), 503);
            QCOMPARE(bodyOf(answer), reason);
        } else {
            HttpRequestInfo request;
            request.method = QStringLiteral("GET");
            request.params = QStringList{QStringLiteral("SetTrafficState=0110")};
            HttpAnswer answer;
            st.station->requests().handle(request,
                                          HttpReply([&answer](HttpAnswer a) { answer = a; }));
            QTRY_COMPARE(answer.status, 503);
            QCOMPARE(answer.text.toLatin1(), reason);
        }
        // A write that failed changes nothing: the flags and pictures keep the last state the
        // line took.
        QCOMPARE(st.station->lights().state().toStateString(), QStringLiteral("0000"));
        QCOMPARE(st.view.lightsShown.last().toStateString(), QStringLiteral("0000"));
        QTRY_COMPARE(st.station->serialLine().isOpen(), cause == QLatin1String("held"));
        QVERIFY(st.view.messages.isEmpty());
    }

    // A far end that holds the line holds up only the request whose command waits: the
    // main thread goes on (a light button press meanwhile reaches the flags at once), the
    // request answers 503 once its command gives up, and the commands keep their order.
    void heldLineHoldsOnlyItsOwnRequest() {
        SafeStation st;
        LineSettings settings = st.station->lineSettings();
        settings.flowControl = FlowControl::Software;
        st.station->applyLineSettings(settings);
        QVERIFY(st.line.writeBytes(QByteArray(1, char(0x13)))); // XOFF
        QTest::qWait(20);

        QElapsedTimer clock;
        clock.start();
        auto held = exchangeAsync("127.0.0.1", st.port,
                                  "GET /?SetTrafficState=0100 HTTP/1.1\r\nHost: s\r\n\r\n");
        QVERIFY(waitUntil([&] { return st.station->lights().state().toStateString() == "0100"; }));
        st.station->pressLightButton(3); // light 2 red
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(st.station->lights().state().toStateString(), QStringLiteral("0000"));
        QVERIFY(waitServing(held));
        const QByteArray answer = held.get();
        QCOMPARE(statusOf(answer), 503);
        QCOMPARE(bodyOf(answer), QByteArray("Write timed out"));

        QVERIFY(st.line.writeBytes(QByteArray(1, char(0x11)))); // XON
        // The press's command waited behind the held one and follows it out.
        QByteArray out;
        QVERIFY(waitUntil([&] { return (out += st.line.readAvailable()).size() >= 10; }));
        QCOMPARE(out, stateCommand(0));
        QCOMPARE(bodyOf(st.ask("SetTrafficState=1000")), QByteArray("Success"));
        TrafficLightState first;
        first.setFromStateString(u"1000");
        QCOMPARE(st.line.readExactly(10, 2000), stateCommand(LightMask(first)));
    }

    // A lost line found by a light button, "Test packet" or "Send" closes the port with one
    // log line and no message; the pictures still follow the flags.
    void lostLineFoundByAnyWrite_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("lamp button") << "lamp";
        QTest::newRow("test packet") << "test";
        QTest::newRow("send") << "send";
    }

    void lostLineFoundByAnyWrite() {
        QFETCH(QString, source);
        SafeStation st;
        st.line.closeMaster();
        if (source == QLatin1String("lamp"))
            st.station->pressLightButton(2);
        else if (source == QLatin1String("test"))
            st.station->sendTestPacket();
        else
            st.station->sendText(QStringLiteral("FF 01 02"));
        QTRY_VERIFY(!st.station->serialLine().isOpen());
        serveFor(100ms); // a loss report queued by the port must not add a second line
        const QStringList losses = st.log().filter(QStringLiteral("Связь с портом "));
        QCOMPARE(losses.size(), 1);
        QCOMPARE(st.log().last(), losses[0]);
        QVERIFY(st.view.messages.isEmpty());
        if (source == QLatin1String("lamp"))
            QCOMPARE(st.view.lightsShown.last().toStateString(), QStringLiteral("1000"));
    }

    // The weight is current for MaxAgeMs after a decoded reply on an open line; otherwise
    // GetWeight answers 503 with the reason and the view greys the digits.
    void staleWeight() {
        LineConfig config;
        config.maxAgeMs = 300;
        SafeStation st(config);
        auto weight = [&st] { return st.ask("GetWeight"); };
        QCOMPARE(bodyOf(weight()), QByteArray("No current weight: polling is off"));
        st.station->setPolling(true);
        QCOMPARE(bodyOf(weight()), QByteArray("No current weight: none decoded yet"));
        QCOMPARE(st.view.weightCurrent, QList<bool>{false});

        st.indicatorReplies();
        QTRY_COMPARE(st.view.weightCurrent, (QList<bool>{false, true}));
        const QByteArray live = weight();
        QCOMPARE(statusOf(live), 200);
        QCOMPARE(bodyOf(live).replace(',', '.'), QByteArray("12.34"));

        // The indicator falls silent: stale after MaxAgeMs, with the reply's age.
        QTRY_COMPARE(st.view.weightCurrent, (QList<bool>{false, true, false}));
        const QByteArray stale = weight();
        QCOMPARE(statusOf(stale), 503);
        QVERIFY2(bodyOf(stale).startsWith("No current weight: last reply "), stale.constData());
        QCOMPARE(st.view.weight.left(2), QStringLiteral("12")); // the text stays

        st.indicatorReplies();
        QTRY_COMPARE(st.view.weightCurrent, (QList<bool>{false, true, false, true}));
        st.station->disconnectLine();
        QCOMPARE(st.view.weightCurrent.last(), false);
        QCOMPARE(bodyOf(weight()), QByteArray("No current weight: port not open"));
    }

    // MaxAgeMs=0: the last weight forever, 0 before the first; the digits never grey.
    void classicWeight() {
        LineConfig config;
        config.maxAgeMs = 0;
        SafeStation st(config);
        QCOMPARE(bodyOf(st.ask("GetWeight")), QByteArray("0"));
        st.station->disconnectLine();
        QCOMPARE(bodyOf(st.ask("GetWeight")), QByteArray("0"));
        QVERIFY(st.view.weightCurrent.isEmpty());
    }

    void exclusiveGreen_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("refused");
        QTest::newRow("lamp button, second green") << "lamp" << true;
        QTest::newRow("HTTP, two greens") << "http" << true;
        QTest::newRow("arrow button keeps one green") << "arrow" << false;
        QTest::newRow("HTTP, one green") << "http one" << false;
    }

    // At most one light green under ExclusiveGreen: a change to two sends nothing and
    // changes nothing; a button beeps, HTTP answers 409; both log one line.
    void exclusiveGreen() {
        QFETCH(QString, source);
        QFETCH(bool, refused);
        LineConfig config;
        config.extra = "[Safety]\nExclusiveGreen=1\n";
        SafeStation st(config);
        Station& station = *st.station;
        station.pressLightButton(2); // light 1 green
        QCOMPARE(st.line.readExactly(10, 2000), stateCommand(1));
        st.view.clearLog();

        QByteArray answer;
        if (source == QLatin1String("lamp"))
            station.pressLightButton(4); // light 2 green too
        else if (source == QLatin1String("arrow"))
            station.pressLightButton(11); // light 3 alone
        else
            answer = st.ask(source == QLatin1String("http") ? "SetTrafficState=1100"
                                                            : "SetTrafficState=0001");
        if (refused) {
            QCOMPARE(station.lights().state().toStateString(), QStringLiteral("1000"));
            QCOMPARE(st.line.readExactly(1, 100), QByteArray());
            QCOMPARE(st.log().size(), 1);
            if (source == QLatin1String("lamp")) {
                QCOMPARE(st.view.beeps, 1);
            } else {
                QCOMPARE(statusOf(answer), 409);
                QCOMPARE(bodyOf(answer), QByteArray("Conflicting greens"));
            }
        } else {
            QCOMPARE(station.lights().state().greenCount(), 1);
            QCOMPARE(st.line.readExactly(10, 2000),
                     stateCommand(LightMask(station.lights().state())));
            QCOMPARE(st.view.beeps, 0);
        }
    }

    void occupiedPlatformButtons_data() {
        QTest::addColumn<QByteArray>("limit"); // OccupiedAbove, with EntryLights=1000
        QTest::addColumn<bool>("weighed");     // polling on, the indicator answers 12,34
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("refused");
        QTest::newRow("occupied: lamp of the entry light") << QByteArray("10") << true << 2 << true;
        QTest::newRow("occupied: its arrow") << QByteArray("10") << true << 9 << true;
        QTest::newRow("occupied: another light") << QByteArray("10") << true << 4 << false;
        QTest::newRow("below the limit") << QByteArray("20") << true << 2 << false;
        QTest::newRow("no current weight") << QByteArray("20") << false << 2 << true;
    }

    // A button that would turn an entry light green on an occupied platform (or with no
    // current weight) beeps, logs one line, journals the refusal and sends nothing.
    void occupiedPlatformButtons() {
        QFETCH(QByteArray, limit);
        QFETCH(bool, weighed);
        QFETCH(int, button);
        QFETCH(bool, refused);
        QTemporaryDir journal;
        LineConfig config;
        config.extra = "[Safety]\nOccupiedAbove=" + limit +
                       "\nEntryLights=1000\n[Journal]\nDir=" + journal.path().toUtf8() + "\n";
        SafeStation st(config);
        Station& station = *st.station;
        if (weighed) {
            station.setPolling(true);
            QCOMPARE(receive(st.line, 6).size(), 6); // the first weight query
            st.indicatorReplies();
            QTRY_VERIFY(station.status().snapshot()->weightCurrent(StationSnapshot::Clock::now()));
        }
        st.view.clearLog();
        station.pressLightButton(button);
        const QByteArray command = stateCommand(LightMask(station.lights().state()));
        QByteArray seen;
        if (!refused) {
            QVERIFY(waitUntil([&] {
                seen += st.line.readAvailable();
                return seen.contains(command);
            }));
            QCOMPARE(st.view.beeps, 0);
            return;
        }
        QTest::qWait(100);
        QVERIFY(!st.line.readAvailable().contains(QByteArray::fromHex("FF3F2058")));
        QCOMPARE(st.view.beeps, 1);
        QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0000"));
        QCOMPARE(st.log(), QStringList{QStringLiteral("Светофор 1: зелёный запрещён, пока "
                                                      "платформа занята")});
        const QList<JournalRecord> records = readJournal(journal.path(), {}, 100);
        QCOMPARE(records.last().event, QStringLiteral("refused"));
        QCOMPARE(records.last().source, QStringLiteral("button %1").arg(button));
        QCOMPARE(records.last().newState, QStringLiteral("1000"));
        QCOMPARE(records.last().detail, QStringLiteral("Platform occupied"));
    }

    // PollAtStart ticks the box: polling runs from the start and the view is told.
    void pollAtStart() {
        LineConfig config;
        config.autoOpen = true;
        config.pollAtStart = true;
        StationOnLine st(config);
        QVERIFY(st.station->polling());
        const QByteArray query = CreatePacket(1, WeightCommand);
        QByteArray seen;
        QVERIFY(waitUntil([&] {
            seen += st.line.readAvailable();
            return seen.contains(query);
        }));
    }
};

QTEST_GUILESS_MAIN(StationSafetyTest)
#include "tst_station_safety.moc"
