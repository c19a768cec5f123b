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
        QCOMPARE(station.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
