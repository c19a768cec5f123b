// The program with each indicator and light driver the settings can choose, on real
// devices: the line simulator (an ASCII indicator, the classic light controller) on
// pseudo-terminals and python3-pymodbus (a Modbus indicator, a relay board) over TCP and
// RTU. The weight follows the device over GetWeight and /api/weight, a light change over
// HTTP reaches the lights' device, all red at exit; frames the drivers refuse are counted
// in /metrics by cause; a relay board that comes up late hears the last state the lights
// took and nothing that failed meanwhile; settings that cannot be used leave the station
// without devices and say why.

#include "io/LineRecorder.h"
#include "support/ModbusPeer.h"
#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <limits>
#include <memory>

using namespace kelvarin::test;

namespace {

enum class IndicatorKind { Classic, AsciiOnLine, AsciiOwnPort, ModbusTcp, ModbusRtu };
enum class LightsKind { Classic, CoilsTcp, CoilsRtu };

// What the classic controller prints for a state ("0101": lights 2 and 4 green).
QByteArray classicLightsLine(const QByteArray& state) {
    QByteArrayList lights;
    for (int n = 1; n <= 4; ++n)
        lights << QByteArray::number(n) + (state[n - 1] == '1' ? " green" : " red");
    return "Lights: " + lights.join(", ");
}

// What the relay board prints for a state: red and green coil of lights 1 to 4.
QByteArray coilsLine(const QByteArray& state) {
    QByteArray line = "Coils 0:";
    for (const char light : state)
        line += light == '1' ? " 0 1" : " 1 0";
    return line;
}

// The value of one sample of /metrics ("name{labels}"); NaN when there is none.
double metric(quint16 port, const QByteArray& sample) {
    for (const QByteArray& line : bodyOf(stationRequest(port, "GET", "/metrics")).split('\n')) {
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1).toDouble();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double rejected(quint16 port, const QByteArray& cause) {
    return metric(port, "kelvarin_frames_rejected_total{cause=\"" + cause + "\"}");
}

QByteArray getWeight(quint16 port) {
    return bodyOf(stationGet(port, "GetWeight")).replace(',', '.');
}

// The devices of one case, started, and the settings that name them.
class Devices {
public:
    // `indicatorKeys`: further lines of the indicator's section.
    Devices(IndicatorKind indicator, LightsKind lights, const QByteArray& indicatorKeys = {}) {
        const bool lineUsed = indicator == IndicatorKind::Classic ||
                              indicator == IndicatorKind::AsciiOnLine ||
                              lights == LightsKind::Classic;
        if (lineUsed) {
            QStringList arguments;
            if (indicator == IndicatorKind::AsciiOnLine)
                arguments << QStringLiteral("--indicator") << QStringLiteral("ascii:status-comma");
            linePath_ = startSimulator(lineSim_, arguments);
        }
        switch (indicator) {
        case IndicatorKind::Classic:
            break;
        case IndicatorKind::AsciiOnLine:
            settings_ += "[Indicator]\r\nProtocol=ascii\r\nFormat=status-comma\r\n";
            break;
        case IndicatorKind::AsciiOwnPort:
            settings_ += "[Indicator]\r\nProtocol=ascii\r\nFormat=plain\r\nPort=" +
                         startSimulator(indicatorSim_, {"--indicator", "ascii:plain"}).toUtf8() +
                         "\r\n";
            break;
        case IndicatorKind::ModbusTcp:
        case IndicatorKind::ModbusRtu: {
            const bool tcp = indicator == IndicatorKind::ModbusTcp;
            indicatorPeer_ = std::make_unique<ModbusPeer>(tcp);
            settings_ += "[Indicator]\r\nProtocol=modbus\r\nDecimals=2\r\nPollMs=100\r\n" +
                         QByteArray(tcp ? "Address=" : "Port=") + indicatorPeer_->where().toUtf8() +
                         "\r\n";
            break;
        }
        }
        if (indicator != IndicatorKind::Classic)
            settings_ += indicatorKeys;
        if (lights != LightsKind::Classic) {
            const bool tcp = lights == LightsKind::CoilsTcp;
            lightsPeer_ = std::make_unique<ModbusPeer>(tcp);
            settings_ += "[Lights]\r\nDriver=modbus-coils\r\n" +
                         QByteArray(tcp ? "Address=" : "Port=") + lightsPeer_->where().toUtf8() +
                         "\r\n";
        }
    }

    bool started() const {
        return (linePath_.isEmpty() || lineSim_.state() == QProcess::Running) &&
               (!indicatorPeer_ || indicatorPeer_->started()) &&
               (!lightsPeer_ || lightsPeer_->started());
    }
    // [Connection] Port: the simulator's line, or a name no driver opens.
    QString linePort() const {
        return linePath_.isEmpty() ? QStringLiteral("/dev/null/unused") : linePath_;
    }
    QByteArray settings() const { return settings_; }

    // The indicator shows `kg` from now on.
    bool setWeight(double kg) {
        if (indicatorPeer_)
            return indicatorPeer_->command("hr 0 " + QByteArray::number(qRound(kg * 100)));
        QProcess& sim = indicatorSim_.state() == QProcess::Running ? indicatorSim_ : lineSim_;
        sim.write("w " + QByteArray::number(kg, 'f', 2) + '\n');
        return true;
    }

    // A command to the indicator's simulator or peer ("garbage on", "silent on").
    bool indicatorCommand(const QByteArray& line) {
        if (indicatorPeer_)
            return indicatorPeer_->command(line);
        QProcess& sim = indicatorSim_.state() == QProcess::Running ? indicatorSim_ : lineSim_;
        sim.write(line + '\n');
        return true;
    }

    // Whether the lights' device was set to `state` ("0101") next.
    bool lightsSet(const QByteArray& state) {
        if (lightsPeer_)
            return lightsPeer_->waitFor(coilsLine(state), 10000);
        QByteArray seen;
        return simulatorSays(lineSim_, classicLightsLine(state), seen, 10000);
    }

private:
    Simulator lineSim_;
    Simulator indicatorSim_;
    std::unique_ptr<ModbusPeer> indicatorPeer_;
    std::unique_ptr<ModbusPeer> lightsPeer_;
    QString linePath_;
    QByteArray settings_;
};

} // namespace

class DevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsEachDriver_data() {
        QTest::addColumn<int>("indicator");
        QTest::addColumn<int>("lights");
        QTest::addColumn<QString>("indicatorName");
        QTest::addColumn<QString>("lightsName");
        const auto row = [](const char* name, IndicatorKind i, LightsKind l, const char* in,
                            const char* ln) {
            QTest::newRow(name) << int(i) << int(l) << QString::fromLatin1(in)
                                << QString::fromLatin1(ln);
        };
        row("ascii on the lights' line, classic lights", IndicatorKind::AsciiOnLine,
            LightsKind::Classic, "ascii:status-comma", "classic");
        row("ascii on its own port, relay board over TCP", IndicatorKind::AsciiOwnPort,
            LightsKind::CoilsTcp, "ascii:plain", "modbus-coils");
        row("modbus TCP, classic lights", IndicatorKind::ModbusTcp, LightsKind::Classic, "modbus",
            "classic");
        row("modbus RTU, relay board over RTU", IndicatorKind::ModbusRtu, LightsKind::CoilsRtu,
            "modbus", "modbus-coils");
        row("classic indicator, relay board over TCP", IndicatorKind::Classic, LightsKind::CoilsTcp,
            "classic", "modbus-coils");
    }

    // All red at start, the weight over both doors, a light change, all red at exit; the
    // line recording holds the line's bytes both ways.
    void followsEachDriver() {
        QFETCH(int, indicator);
        QFETCH(int, lights);
        QFETCH(QString, indicatorName);
        QFETCH(QString, lightsName);
        Devices devices{IndicatorKind(indicator), LightsKind(lights)};
        QVERIFY(devices.started());

        StationProcess station;
        const quint16 port = freePort();
        const QString recording = station.workDir() + QStringLiteral("/line.rec");
        station.useHeadlessConfig(
            configText({.port = devices.linePort(),
                        .autoOpen = true,
                        .netPort = port,
                        .extra = devices.settings() +
                                 "[Debug]\r\nRecordLine=" + recording.toUtf8() + "\r\n"}));
        station.start();
        QVERIFY(waitListening(port));
        QVERIFY2(devices.lightsSet("0000"), station.output().constData()); // start-up

        const QJsonObject status = getJson(port, "/api/status");
        const QJsonObject named{{"indicator", indicatorName}, {"lights", lightsName}};
        QCOMPARE(status[u"devices"].toObject(), named);

        for (const double kg : {12.34, 3.5}) {
            QVERIFY(devices.setWeight(kg));
            const QByteArray text = QByteArray::number(kg);
            QTRY_COMPARE_WITH_TIMEOUT(getWeight(port), text, 5000);
            const QJsonObject weight = getJson(port, "/api/weight");
            QCOMPARE(weight[u"value"].toDouble(), kg);
            QVERIFY(weight[u"current"].toBool());
        }

        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0101")), QByteArray("Success"));
        QVERIFY(devices.lightsSet("0101"));
        QCOMPARE(getJson(port, "/api/lights")[u"delivered"].toBool(), true);

        QCOMPARE(station.stop(), 0);
        QVERIFY(devices.lightsSet("0000"));

        // Every port the station opened itself (not the Modbus ones) is in the recording.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QByteArray in;
        QByteArray out;
        while (!file.atEnd()) {
            const auto record = kelvarin::parseLineRecord(QString::fromUtf8(file.readLine()));
            if (record && record->kind == kelvarin::LineRecord::Kind::In)
                in += record->bytes;
            else if (record && record->kind == kelvarin::LineRecord::Kind::Out)
                out += record->bytes;
        }
        if (IndicatorKind(indicator) == IndicatorKind::AsciiOnLine)
            QVERIFY(in.contains("ST,GS,+0012.34kg\r\n"));
        if (IndicatorKind(indicator) == IndicatorKind::AsciiOwnPort)
            QVERIFY(in.contains("    12.34 kg\r\n"));
        if (LightsKind(lights) == LightsKind::Classic)
            QVERIFY(!out.isEmpty());
    }

    void countsRejectedFrames_data() {
        QTest::addColumn<int>("indicator");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArrayList>("causes"); // any of them counts
        QTest::newRow("ascii garbage on the stream")
            << int(IndicatorKind::AsciiOwnPort) << QByteArray() << QByteArray("garbage on")
            << QByteArrayList{"no_match", "bad_number", "cut_frame"};
        QTest::newRow("modbus exception")
            << int(IndicatorKind::ModbusTcp) << QByteArray("Register=150\r\n") << QByteArray()
            << QByteArrayList{"exception"};
        QTest::newRow("modbus silent") << int(IndicatorKind::ModbusTcp) << QByteArray()
                                       << QByteArray("silent on") << QByteArrayList{"no_reply"};
    }

    // What a driver refuses is counted under its own causes, never under the classic ones.
    void countsRejectedFrames() {
        QFETCH(int, indicator);
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, command);
        QFETCH(QByteArrayList, causes);
        Devices devices{IndicatorKind(indicator), LightsKind::Classic, keys};
        QVERIFY(devices.started());
        StationProcess station;
        const quint16 port = freePort();
        station.useHeadlessConfig(configText({.port = devices.linePort(),
                                              .autoOpen = true,
                                              .netPort = port,
                                              .extra = devices.settings()}));
        station.start();
        QVERIFY(waitListening(port));
        for (const QByteArray& cause : causes)
            QCOMPARE(rejected(port, cause), 0.0);
        if (!command.isEmpty())
            QVERIFY(devices.indicatorCommand(command));
        const auto counted = [&] {
            double sum = 0;
            for (const QByteArray& cause : causes)
                sum += rejected(port, cause);
            return sum;
        };
        QTRY_VERIFY_WITH_TIMEOUT(counted() > 0, 15000);
        for (const char* classic : {"no_command", "short_reply", "unknown_command"})
            QCOMPARE(rejected(port, classic), 0.0);
        QVERIFY(metric(port, "kelvarin_polls_total") > 0 ||
                IndicatorKind(indicator) == IndicatorKind::AsciiOwnPort); // a stream: no polls
        QCOMPARE(station.stop(), 0);
    }

    // A relay board unreachable at start: a light change meanwhile fails (503, nothing
    // changes); once the board answers it hears all red, the last state the lights took,
    // journalled "start-up", and the failed change never arrives.
    void lateRelayBoard() {
        Simulator sim;
        const QString line = startSimulator(sim, {});
        QVERIFY(!line.isEmpty());
        const quint16 boardPort = freePort();
        StationProcess station;
        const quint16 port = freePort();
        station.useHeadlessConfig(
            configText({.port = line,
                        .autoOpen = true,
                        .netPort = port,
                        .extra = "[Lights]\r\nDriver=modbus-coils\r\nAddress=127.0.0.1:" +
                                 QByteArray::number(boardPort) + "\r\n"}));
        station.start();
        QVERIFY(waitListening(port));
        const QByteArray failed = stationGet(port, "SetTrafficState=0101");
        QCOMPARE(statusOf(failed), 503);
        QCOMPARE(bodyOf(failed), QByteArray("Port not connected"));

        ModbusPeer board(true, boardPort);
        QVERIFY(board.started());
        QVERIFY(board.waitFor("Coils ", 10000));
        QCOMPARE(board.lastLine(), coilsLine("0000"));
        QTRY_VERIFY_WITH_TIMEOUT(getJson(port, "/api/lights")[u"delivered"].toBool(), 5000);
        const QJsonObject lights = getJson(port, "/api/lights");
        QCOMPARE(lights[u"state"].toString(), QStringLiteral("0000"));
        QCOMPARE(lights[u"source"].toString(), QStringLiteral("start-up"));
        QVERIFY2(!board.waitFor("Coils ", 4000), board.lastLine().constData());

        QJsonObject last;
        for (const QJsonValue& record : getJson(port, "/api/journal")[u"records"].toArray()) {
            const QJsonObject r = record.toObject();
            if (r[u"kind"].toString() != u"light")
                continue;
            if (r[u"new"].toString() == u"0101")
                QCOMPARE(r[u"delivery"].toString(), QStringLiteral("Port not connected"));
            last = r;
        }
        QCOMPARE(last[u"source"].toString(), QStringLiteral("start-up"));
        QCOMPARE(last[u"new"].toString(), QStringLiteral("0000"));
        QCOMPARE(last[u"delivery"].toString(), QStringLiteral("Success"));

        QCOMPARE(station.stop(), 0);
        QVERIFY(board.waitFor("Coils ", 5000));
        QCOMPARE(board.lastLine(), coilsLine("0000"));
    }

    void refusesUnusableSettings_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("reason");
        QTest::newRow("port and address")
            << QByteArray("[Indicator]\r\nProtocol=modbus\r\nPort=/dev/ttyUSB7\r\n"
                          "Address=127.0.0.1:502\r\n")
            << "[Indicator] Port and Address are both set: give one";
        QTest::newRow("relay board nowhere")
            << QByteArray("[Lights]\r\nDriver=modbus-coils\r\n")
            << "[Lights] Driver=modbus-coils needs a Port or an Address";
        QTest::newRow("unknown protocol") << QByteArray("[Indicator]\r\nProtocol=serial\r\n")
                                          << "[Indicator] Protocol \"serial\": one of classic, "
                                             "ascii, modbus";
    }

    // The reason at start, in the status; no weight, no light command, the line left closed
    // (the classic devices are not a fallback), and the program keeps serving.
    void refusesUnusableSettings() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, reason);
        Simulator sim;
        const QString line = startSimulator(sim, {});
        QVERIFY(!line.isEmpty());
        StationProcess station;
        const quint16 port = freePort();
        station.useHeadlessConfig(configText({.port = line,
                                              .autoOpen = true,
                                              .netPort = port,
                                              .extra = "[Weight]\r\nMaxAgeMs=0\r\n" + settings}));
        station.start();
        QVERIFY(waitListening(port));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += station.output()).contains(("Device settings refused: " + reason).toUtf8()),
            5000);

        const QJsonObject status = getJson(port, "/api/status");
        const QJsonObject devices{{"indicator", "none"}, {"lights", "none"}, {"error", reason}};
        QCOMPARE(status[u"devices"].toObject(), devices);
        QCOMPARE(status[u"line"].toObject()[u"state"].toString(), QStringLiteral("closed"));
        const QByteArray weight = stationGet(port, "GetWeight");
        QCOMPARE(statusOf(weight), 503);
        QVERIFY(bodyOf(weight).contains("device settings refused"));
        const QByteArray lights = stationGet(port, "SetTrafficState=0101");
        QCOMPARE(statusOf(lights), 503);
        QCOMPARE(bodyOf(lights), QByteArray("Port not connected"));
        QCOMPARE(station.stop(), 0);
        QByteArray seen;
        QVERIFY(!simulatorSays(sim, "Lights:", seen, 300));
    }
};

QTEST_GUILESS_MAIN(DevicesTest)
#include "tst_devices.moc"
