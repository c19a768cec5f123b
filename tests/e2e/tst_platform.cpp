// The platform's position sensors on the real program, with python3-pymodbus as the I/O
// module (over TCP, one module for the weight, the lights and the beams; and over RTU, the
// beams as bits of a holding register wired the other way): the beams reach the status and
// the events, `positioned` follows the beams and the weight, a weighing is refused while the
// vehicle is off position, and a silent module is lost (health 503) until it answers again.

#include "support/EventClient.h"
#include "support/ModbusPeer.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

using namespace kelvarin::test;

namespace {

QJsonObject inputs(quint16 port) {
    return getJson(port, "/api/status")[u"inputs"].toObject();
}

QByteArray metrics(quint16 port) {
    return bodyOf(stationRequest(port, "GET", "/metrics"));
}

// What the relay board prints for a state: red and green coil of lights 1 to 4.
QByteArray coilsLine(const QByteArray& state) {
    QByteArray line = "Coils 0:";
    for (const char light : state)
        line += light == '1' ? " 0 1" : " 1 0";
    return line;
}

QJsonObject journalRecord(quint16 port, const QString& kind, const QString& event) {
    QJsonObject last;
    for (const QJsonValue& r : getJson(port, "/api/journal")[u"records"].toArray()) {
        if (r[u"kind"].toString() == kind && r[u"event"].toString() == event)
            last = r.toObject();
    }
    return last;
}

// A weighbridge run by the sequence: one module for the weight and the beams, a
// relay board for the lights.
struct Cycle {
    explicit Cycle(const QByteArray& sequenceKeys = {}) : keys(sequenceKeys) {}
    bool started() const { return module.started() && board.started(); }

    // Starts the program; its HTTP port, 0 when it does not listen.
    quint16 start(StationProcess& station) {
        const quint16 port = freePort();
        const QByteArray at = module.where().toUtf8();
        station.useHeadlessConfig(
            configText({.port = QStringLiteral("/dev/null/unused"),
                        .netPort = port,
                        .extra = "[Weight]\r\nPollAtStart=1\r\nStableMs=300\r\nMaxAgeMs="
                                 "1000\r\n[Safety]\r\nOccupiedAbove=100\r\nEntryLights="
                                 "1000\r\n[Sequence]\r\nMode=auto\r\nEmptyBelow=20\r\n" +
                                 keys +
                                 "[Indicator]\r\nProtocol=modbus\r\nPollMs=100\r\n"
                                 "Address=" +
                                 at +
                                 "\r\n[Inputs]\r\nDriver=modbus\r\n"
                                 "Address=" +
                                 at +
                                 "\r\n[Lights]\r\nDriver=modbus-coils\r\n"
                                 "Address=" +
                                 board.where().toUtf8() + "\r\n"}));
        station.start();
        return waitListening(port) ? port : 0;
    }

    QByteArray keys;
    ModbusPeer module{true};
    ModbusPeer board{true};
};

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void positionFollowsBeamsAndWeight_data() {
        QTest::addColumn<bool>("rtu");
        QTest::addColumn<QByteArray>("keys");  // of [Inputs], beyond the driver and link
        QTest::addColumn<QByteArray>("clear"); // the module's command: both beams clear
        QTest::addColumn<QByteArray>("entry"); // only the entry beam interrupted
        QTest::newRow("tcp, discrete inputs, one module for all")
            << false << QByteArray() << QByteArray("di 0 0 0") << QByteArray("di 0 1 0");
        QTest::newRow("rtu, bits of a holding register, inverted")
            << true
            << QByteArray("Kind=holding\r\nRegister=10\r\nEntryBeam=3\r\nExitBeam=4\r\n"
                          "Invert=1\r\n")
            << QByteArray("hr 10 24") << QByteArray("hr 10 16");
    }

    void positionFollowsBeamsAndWeight() {
        QFETCH(bool, rtu);
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, clear);
        QFETCH(QByteArray, entry);
        ModbusPeer module(true);
        QVERIFY(module.started());
        std::unique_ptr<ModbusPeer> rtuModule;
        if (rtu) {
            rtuModule = std::make_unique<ModbusPeer>(false);
            QVERIFY(rtuModule->started());
        }
        ModbusPeer& beams = rtu ? *rtuModule : module;
        QVERIFY(beams.command(clear));

        const QByteArray address = module.where().toUtf8();
        StationProcess station;
        const quint16 port = freePort();
        station.useHeadlessConfig(configText(
            {.port = QStringLiteral("/dev/null/unused"),
             .netPort = port,
             .extra = "[Weight]\r\nPollAtStart=1\r\nStableMs=300\r\n[Safety]"
                      "\r\nOccupiedAbove=100\r\n"
                      "[Indicator]\r\nProtocol=modbus\r\nPollMs=100\r\nAddress=" +
                      address + "\r\n[Lights]\r\nDriver=modbus-coils\r\nAddress=" + address +
                      "\r\n[Inputs]\r\nDriver=modbus\r\n" +
                      (rtu ? "Port=" + beams.where().toUtf8() : "Address=" + address) + "\r\n" +
                      keys}));
        station.start();
        QVERIFY(waitListening(port));

        // Known and clear; nothing on the platform, so not positioned.
        const QJsonObject empty{
            {"entryBeam", false}, {"exitBeam", false}, {"positioned", false}, {"state", "ok"}};
        QTRY_COMPARE_WITH_TIMEOUT(inputs(port), empty, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(jsonRequest(port, "GET", "/api/health").status, 200, 5000);

        EventClient events;
        QVERIFY(events.open(port));
        QVERIFY(beams.command(entry));
        QTRY_VERIFY_WITH_TIMEOUT(inputs(port)[u"entryBeam"].toBool(), 5000);
        const auto inputsEvent = [&events] {
            for (const StreamEvent& e : events.events()) {
                if (e.type == "inputs" &&
                    QJsonDocument::fromJson(e.data).object()[u"entryBeam"].toBool())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inputsEvent(), 5000);

        // A truck on the scale with its front over the entry beam: not positioned, and its
        // weighing is refused however stable the weight.
        QVERIFY(module.command("hr 0 500"));
        QTRY_COMPARE_WITH_TIMEOUT(getJson(port, "/api/weight")[u"stable"].toBool(), true, 5000);
        QCOMPARE(inputs(port)[u"positioned"], QJsonValue(false));
        const JsonAnswer refused = jsonRequest(port, "POST", "/api/weighings", "{}");
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.body[u"error"].toString(), QStringLiteral("Not positioned"));
        QVERIFY(metrics(port).contains("\nkelvarin_positioned 0\n"));

        // Wholly on: positioned, and registered as such.
        QVERIFY(beams.command(clear));
        QTRY_COMPARE_WITH_TIMEOUT(inputs(port)[u"positioned"], QJsonValue(true), 5000);
        const JsonAnswer registered = jsonRequest(port, "POST", "/api/weighings", "{}");
        QCOMPARE(registered.status, 201);
        QCOMPARE(registered.body[u"weighing"].toObject()[u"positioned"], QJsonValue(true));

        // A silent module: lost, the station unhealthy, until it answers again.
        QVERIFY(beams.command("silent on"));
        const QJsonObject lost{{"entryBeam", QJsonValue()},
                               {"exitBeam", QJsonValue()},
                               {"positioned", QJsonValue()},
                               {"state", "lost"}};
        QTRY_COMPARE_WITH_TIMEOUT(inputs(port), lost, 10000);
        const JsonAnswer health = jsonRequest(port, "GET", "/api/health");
        QCOMPARE(health.status, 503);
        QVERIFY2(QJsonDocument(health.body).toJson().contains("inputs lost"),
                 QJsonDocument(health.body).toJson().constData());
        QVERIFY(metrics(port).contains("\nkelvarin_inputs_ok 0\n"));
        QVERIFY(beams.command("silent off"));
        QTRY_COMPARE_WITH_TIMEOUT(inputs(port)[u"state"].toString(), QStringLiteral("ok"), 15000);
        QCOMPARE(station.stop(), 0);
    }

    void fullCycle_data() {
        QTest::addColumn<bool>("autoRegister");
        QTest::newRow("registered by a client") << false;
        QTest::newRow("registered by the station") << true;
    }

    // Idle, occupied, done, idle again, each phase's lights on the relay board;
    // every other light change refused while the sequence runs.
    void fullCycle() {
        QFETCH(bool, autoRegister);
        Cycle cycle(autoRegister ? "AutoRegister=1\r\n" : "");
        QVERIFY(cycle.started());
        StationProcess station;
        const quint16 port = cycle.start(station);
        QVERIFY(port);
        QVERIFY2(cycle.board.waitFor(coilsLine("1000")), station.output().constData());
        const QJsonObject sequence = getJson(port, "/api/sequence");
        QCOMPARE(sequence[u"mode"].toString(), QStringLiteral("auto"));
        QCOMPARE(sequence[u"phase"].toString(), QStringLiteral("idle"));

        // A truck drives on over the entry beam.
        QVERIFY(cycle.module.command("di 0 1 0"));
        QVERIFY(cycle.module.command("hr 0 5000"));
        QVERIFY(cycle.board.waitFor("Coils "));
        QCOMPARE(cycle.board.lastLine(), coilsLine("0000"));
        QTRY_COMPARE_WITH_TIMEOUT(getJson(port, "/api/sequence")[u"phase"].toString(),
                                  QStringLiteral("occupied"), 5000);
        const QByteArray manual = stationGet(port, "SetTrafficState=0101");
        QCOMPARE(statusOf(manual), 409);
        QCOMPARE(bodyOf(manual), QByteArray("Automatic sequence"));
        QVERIFY(!cycle.board.waitFor("Coils ", 500));

        if (!autoRegister) {
            QTRY_COMPARE_WITH_TIMEOUT(getJson(port, "/api/weight")[u"stable"].toBool(), true, 5000);
            const JsonAnswer refused = jsonRequest(port, "POST", "/api/weighings", "{}");
            QCOMPARE(refused.status, 409);
            QCOMPARE(refused.body[u"error"].toString(), QStringLiteral("Not positioned"));
        }
        QVERIFY(!cycle.board.waitFor("Coils ", 300));
        QVERIFY(cycle.module.command("di 0 0 0")); // wholly on
        if (!autoRegister) {
            const JsonAnswer registered =
                jsonRequest(port, "POST", "/api/weighings", R"({"waitMs":3000})");
            QCOMPARE(registered.status, 201);
        }
        QVERIFY(cycle.board.waitFor("Coils "));
        QCOMPARE(cycle.board.lastLine(), coilsLine("0010"));
        QCOMPARE(getJson(port, "/api/sequence")[u"phase"].toString(), QStringLiteral("done"));
        const QJsonObject weighing = journalRecord(port, "weighing", "registered");
        QCOMPARE(weighing.isEmpty(), false);

        // It drives off over the exit beam: done until the platform is empty and
        // clear.
        QVERIFY(cycle.module.command("di 0 0 1"));
        QTRY_VERIFY_WITH_TIMEOUT(inputs(port)[u"exitBeam"].toBool(), 5000);
        QVERIFY(cycle.module.command("hr 0 0"));
        QTRY_COMPARE_WITH_TIMEOUT(getJson(port, "/api/weight")[u"value"].toDouble(), 0.0, 5000);
        QVERIFY2(!cycle.board.waitFor("Coils ", 600), cycle.board.lastLine().constData());
        QVERIFY(cycle.module.command("di 0 0 0"));
        QVERIFY(cycle.board.waitFor("Coils "));
        QCOMPARE(cycle.board.lastLine(), coilsLine("1000"));
        const QJsonObject idle = journalRecord(port, "sequence", "idle");
        QCOMPARE(idle[u"detail"].toString(), QStringLiteral("entry=0 exit=0"));
        for (const char* phase : {"occupied", "done"})
            QVERIFY2(!journalRecord(port, "sequence", phase).isEmpty(), phase);

        // Switched off: the lights stay as they are and take changes again.
        const JsonAnswer off = jsonRequest(port, "PUT", "/api/sequence", R"({"mode":"off"})");
        QCOMPARE(off.status, 200);
        QCOMPARE(off.body[u"mode"].toString(), QStringLiteral("off"));
        QVERIFY(!cycle.board.waitFor("Coils ", 300));
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0101")), QByteArray("Success"));
        QVERIFY(cycle.board.waitFor(coilsLine("0101")));

        // Switched on again at run time: all red until the platform is seen, then idle.
        QCOMPARE(jsonRequest(port, "PUT", "/api/sequence", R"({"mode":"on"})").status, 400);
        QCOMPARE(jsonRequest(port, "PUT", "/api/sequence", R"({"mode":"auto"})").status, 200);
        QVERIFY(cycle.board.waitFor(coilsLine("0000")));
        QVERIFY(cycle.board.waitFor(coilsLine("1000")));
        QCOMPARE(journalRecord(port, "sequence", "auto")[u"source"].toString().left(4),
                 QStringLiteral("api "));
        QCOMPARE(station.stop(), 0);
    }

    // What the sequence cannot see sends it to fault, all red; a restart with a
    // truck on the platform never shows a green until the platform is seen empty.
    void failsToRed() {
        Cycle cycle;
        QVERIFY(cycle.started());
        StationProcess station;
        quint16 port = cycle.start(station);
        QVERIFY(port);
        QVERIFY2(cycle.board.waitFor(coilsLine("1000")), station.output().constData());

        QVERIFY(cycle.module.command("silent on")); // no weight, no beams
        QVERIFY(cycle.board.waitFor("Coils "));
        QCOMPARE(cycle.board.lastLine(), coilsLine("0000"));
        QCOMPARE(getJson(port, "/api/sequence")[u"phase"].toString(), QStringLiteral("fault"));
        QVERIFY(cycle.module.command("silent off"));
        QVERIFY(cycle.board.waitFor("Coils ", 15000));
        QCOMPARE(cycle.board.lastLine(), coilsLine("1000"));

        // Stopped in the middle of a cycle, started again with the truck still on.
        QVERIFY(cycle.module.command("hr 0 5000"));
        QVERIFY(cycle.board.waitFor(coilsLine("0000")));
        QCOMPARE(station.stop(), 0);
        QVERIFY(cycle.board.waitFor(coilsLine("0000"))); // all red at exit
        StationProcess again;
        port = cycle.start(again);
        QVERIFY(port);
        QTRY_COMPARE_WITH_TIMEOUT(getJson(port, "/api/sequence")[u"phase"].toString(),
                                  QStringLiteral("occupied"), 10000);
        while (cycle.board.waitFor("Coils ", 1000))
            QCOMPARE(cycle.board.lastLine(), coilsLine("0000"));
        QVERIFY(cycle.module.command("hr 0 0"));
        QVERIFY(cycle.board.waitFor(coilsLine("1000")));
        QCOMPARE(again.stop(), 0);
    }

    // Without [Inputs] the status has no inputs and a weighing names no position.
    void absentWithoutSensors() {
        ModbusPeer module(true);
        QVERIFY(module.started());
        StationProcess station;
        const quint16 port = freePort();
        station.useHeadlessConfig(configText(
            {.port = QStringLiteral("/dev/null/unused"),
             .netPort = port,
             .extra = "[Weight]\r\nPollAtStart=1\r\n[Indicator]\r\nProtocol=modbus\r\nAddress=" +
                      module.where().toUtf8() + "\r\n"}));
        station.start();
        QVERIFY(waitListening(port));
        QTRY_VERIFY_WITH_TIMEOUT(getJson(port, "/api/weight")[u"current"].toBool(), 5000);
        QVERIFY(!getJson(port, "/api/status").contains(u"inputs"));
        QVERIFY(!metrics(port).contains("kelvarin_positioned"));
        // The sequence needs the occupied platform's weight: switching it on is refused.
        const JsonAnswer refused = jsonRequest(port, "PUT", "/api/sequence", R"({"mode":"auto"})");
        QCOMPARE(refused.status, 409);
        QVERIFY2(refused.body[u"error"].toString().contains(u"OccupiedAbove"),
                 qPrintable(refused.body[u"error"].toString()));
        QCOMPARE(getJson(port, "/api/sequence")[u"mode"].toString(), QStringLiteral("off"));
        QCOMPARE(station.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
