// The ASCII indicator on a real line (a pseudo-terminal), the line recorder and its replay,
// and the line simulator's device modes read by the drivers.

#include "devices/AsciiIndicator.h"
#include "devices/ModbusCoilLights.h"
#include "devices/ModbusIndicator.h"
#include "io/LineRecorder.h"
#include "support/PtyPair.h"
#include "support/SimulatorProcess.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::PtyPair;
using kelvarin::test::Simulator;
using kelvarin::test::startSimulator;

namespace {

AsciiFormat format(const QString& text) {
    return std::get<AsciiFormat>(AsciiFormat::parse(text));
}

LineSettings portAt(const QString& path) {
    LineSettings line;
    line.portName = path;
    return line;
}

// What an indicator told, a reading as "12.34" or "overload".
struct Heard {
    explicit Heard(Indicator& indicator) {
        QObject::connect(&indicator, &Indicator::reading, [this](const WeightReading& r) {
            values << (r.range == WeightReading::Range::Normal ? QString::number(r.value)
                                                               : QStringLiteral("overload"));
        });
        QObject::connect(&indicator, &Indicator::rejected,
                         [this](const QString& cause) { rejected << cause; });
    }
    QStringList values;
    QStringList rejected;
};

// Waits for the simulator to print `text`, running the event loop meanwhile (the drivers'
// sockets and timers move only then).
bool says(QProcess& sim, const QByteArray& text, QByteArray& seen) {
    QDeadlineTimer deadline(15000);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        sim.waitForReadyRead(10);
        seen += sim.readAll();
    }
    return seen.contains(text);
}

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class DeviceDriversTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A stream on the indicator's own port, in pieces, with garbage between frames: the
    // weights in order, the garbage counted and reported once.
    void streamOnOwnPort() {
        PtyPair line;
        QVERIFY(line.isValid());
        AsciiIndicatorOptions options(format("status-comma"));
        options.port = portAt(line.slavePath());
        AsciiIndicator indicator(options);
        Heard heard(indicator);
        indicator.setPolling(true);
        QCOMPARE(indicator.name(), QStringLiteral("ascii:status-comma"));
        QVERIFY(line.writeBytes("S,GS,+0001.00kg\r\nST,GS,+0001.50kg\r\nST,G"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.values, QStringList{"1.5"}, 10000);
        QVERIFY(line.writeBytes("S,+0002.00kg\r\n#%garbage\r\nUS,GS,-0003.00kg\r\nOL\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.values, (QStringList{"1.5", "2", "-3", "overload"}), 10000);
        QCOMPARE(indicator.rejectedCount(), 2);             // the cut first frame and the garbage
        QCOMPARE(heard.rejected, QStringList{"cut frame"}); // then quiet for a minute
    }

    // An indicator that answers on demand: the poll string goes out on its own port every
    // PollMs, and each answer is one reading.
    void pollOnDemand() {
        PtyPair line;
        QVERIFY(line.isValid());
        AsciiIndicatorOptions options(format("plain"));
        options.port = portAt(line.slavePath());
        options.poll = "SI\r\n";
        options.pollMs = 100;
        AsciiIndicator indicator(options);
        Heard heard(indicator);
        indicator.setPolling(true);
        QByteArray polls;
        QTRY_VERIFY_WITH_TIMEOUT((polls += line.readAvailable()).size() >= 8, 10000);
        QVERIFY(polls.startsWith("SI\r\nSI\r\n"));
        QVERIFY(line.writeBytes("   12.5 kg\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.values, QStringList{"12.5"}, 10000);
        indicator.setPolling(false);
        QVERIFY(!indicator.polling());
    }

    // On the shared line the station hands the blocks in and sends the polls.
    void sharedLine() {
        AsciiIndicatorOptions options(format("reversed"));
        QList<QByteArray> sent;
        options.poll = "W";
        options.pollMs = 50;
        options.sendToLine = [&sent](const QByteArray& bytes) { sent << bytes; };
        AsciiIndicator indicator(options);
        Heard heard(indicator);
        indicator.bytesIn("=0100\r\n"); // not polling: not listened to
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 2, 10000);
        QCOMPARE(sent.first(), QByteArray("W"));
        indicator.bytesIn("=05452");
        indicator.bytesIn("000\r\n");
        QCOMPARE(heard.values, QStringList{"25450"});
    }

    // A session recorded on the indicator's port, played back by the simulator with its
    // timing, gives the same weights in the same order.
    void recordAndReplay() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("line.txt"));
        QStringList recorded;
        {
            PtyPair line;
            AsciiIndicatorOptions options(format("status-comma"));
            options.port = portAt(line.slavePath());
            options.recorder = std::make_shared<LineRecorder>(file);
            AsciiIndicator indicator(options);
            Heard heard(indicator);
            indicator.setPolling(true);
            QVERIFY(line.writeBytes("\r\n"));
            const QList<QByteArray> pieces{"ST,GS,+0001.00kg\r\nUS,GS,+00", "02.00kg\r\n",
                                           "ST,GS,+0003.25kg\r\n#\r\nOL\r\n",
                                           "ST,NT,-0000.75kg\r\n"};
            for (const QByteArray& piece : pieces) {
                QVERIFY(line.writeBytes(piece));
                QTest::qWait(30); // apart on the line, as a device sends
            }
            QTRY_COMPARE_WITH_TIMEOUT(heard.values.size(), 5, 10000);
            recorded = heard.values;
            indicator.setPolling(false);
        }
        QCOMPARE(recorded, (QStringList{"1", "2", "3.25", "overload", "-0.75"}));

        // The file: a header, the open, the bytes in, the close.
        QFile text(file);
        QVERIFY(text.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(text.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.first().startsWith("# kelvarin line recording 1, began "));
        QCOMPARE(parseLineRecord(lines[1])->kind, LineRecord::Kind::Open);
        QCOMPARE(parseLineRecord(lines.last())->kind, LineRecord::Kind::Close);
        QByteArray in;
        for (const QString& l : lines) {
            if (const auto r = parseLineRecord(l); r && r->kind == LineRecord::Kind::In)
                in += r->bytes;
        }
        QVERIFY(in.contains("ST,GS,+0003.25kg\r\n#\r\nOL\r\n"));

        Simulator sim;
        const QString simLine = startSimulator(sim, {"--replay", file, "--no-stdin"});
        QVERIFY(!simLine.isEmpty());
        AsciiIndicatorOptions options(format("status-comma"));
        options.port = portAt(simLine);
        AsciiIndicator indicator(options);
        Heard heard(indicator);
        indicator.setPolling(true);
        QByteArray seen;
        QVERIFY(says(sim, "Replay done", seen));
        QTRY_COMPARE_WITH_TIMEOUT(heard.values, recorded, 10000);
    }

    // The simulator's ASCII indicator, read by the driver with the same preset.
    void simulatorStreamsEachPreset_data() {
        QTest::addColumn<QString>("preset");
        for (const QString& preset : AsciiFormat::presetNames())
            QTest::newRow(qPrintable(preset)) << preset;
    }
    void simulatorStreamsEachPreset() {
        QFETCH(QString, preset);
        Simulator sim;
        const QString simLine =
            startSimulator(sim, {"--indicator", "ascii:" + preset, "--weight", "43.21"});
        QVERIFY(!simLine.isEmpty());
        AsciiIndicatorOptions options(format(preset));
        options.port = portAt(simLine);
        AsciiIndicator indicator(options);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(heard.values.size() >= 2, 10000);
        sim.write("w 7.5\n");
        QTRY_VERIFY_WITH_TIMEOUT(heard.values.last() == "7.5", 10000);
        QVERIFY(heard.values.first() == "43.21" || heard.values.first() == "7.5");
        // Only the first frame may be refused: the port opened while it was on its way.
        QVERIFY(indicator.rejectedCount() <= 1);
    }

    // The simulator's Modbus TCP device: the weight for the indicator, the coils for the
    // relay board, printed as the classic controller's lights are.
    void simulatorModbusDevice() {
        const quint16 port = freePort();
        Simulator sim;
        QVERIFY(!startSimulator(sim, {"--modbus-tcp", QString::number(port), "--weight", "12.34"})
                     .isEmpty());
        IndicatorSettings is;
        is.protocol = IndicatorSettings::Protocol::Modbus;
        is.link.host = QStringLiteral("127.0.0.1");
        is.link.tcpPort = port;
        is.valueType = ModbusValueType::Int32;
        is.decimals = 2;
        is.pollMs = 100;
        ModbusIndicator indicator(is);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(!heard.values.isEmpty(), 10000);
        QCOMPARE(heard.values.first(), QStringLiteral("12.34"));

        LightsSettings ls;
        ls.driver = LightsSettings::Driver::ModbusCoils;
        ls.link = is.link;
        ModbusCoilLights lights(ls);
        QTRY_VERIFY_WITH_TIMEOUT(lights.ready(), 10000);
        TrafficLightState state;
        state.setGreen(2);
        std::optional<Delivery> outcome;
        lights.send(state, [&outcome](Delivery d) { outcome = d; });
        QByteArray seen;
        QVERIFY(says(sim, "Lights: 1 red, 2 green, 3 red, 4 red", seen));
        QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional<Delivery>(Delivery::Sent), 10000);

        sim.write("silent on\n");
        QVERIFY(says(sim, "Silent on", seen));
        const qsizetype before = heard.values.size();
        const qint64 rejectedBefore = indicator.rejectedCount();
        QTRY_VERIFY_WITH_TIMEOUT(indicator.rejectedCount() >= rejectedBefore + 3, 15000);
        QVERIFY(heard.values.size() <= before + 1); // at most the one answered before silence
    }
};

QTEST_GUILESS_MAIN(DeviceDriversTest)
#include "tst_device_drivers.moc"
