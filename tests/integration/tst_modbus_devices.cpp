// The Modbus drivers against python3-pymodbus, a Modbus device nobody here wrote: over TCP
// on loopback and over RTU on a pseudo-terminal.

#include "devices/ModbusCoilLights.h"
#include "devices/ModbusIndicator.h"
#include "support/ModbusPeer.h"
#include "support/RawHttp.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

using namespace kelvarin;
using kelvarin::test::freePort;
using kelvarin::test::ModbusPeer;

namespace {

IndicatorSettings indicatorOn(const DeviceLink& link) {
    IndicatorSettings s;
    s.protocol = IndicatorSettings::Protocol::Modbus;
    s.link = link;
    s.pollMs = 100;
    s.timeoutMs = 500;
    return s;
}

// Collects what an indicator tells.
struct Heard {
    explicit Heard(Indicator& indicator) {
        QObject::connect(&indicator, &Indicator::reading,
                         [this](const WeightReading& r) { readings.append(r); });
        QObject::connect(&indicator, &Indicator::rejected,
                         [this](const QString& cause) { rejected.append(cause); });
    }
    QList<WeightReading> readings;
    QStringList rejected;
};

// The two links every case runs on.
void addTransports() {
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

QByteArray coilsLine(const QList<int>& values) {
    QByteArray line = "Coils 0:";
    for (int v : values)
        line += ' ' + QByteArray::number(v);
    return line;
}

// A Modbus TCP device written out byte for byte, to send what no real one would: it
// answers every read of holding registers with `weight` in each, unless told to misbehave.
class RawModbusDevice : public QObject {
public:
    enum class Mode {
        Good,
        WrongFunction, // the answer says "read input registers"
        WrongUnit,     // the answer comes from unit 7
        HugeLength,    // a header of the request's transaction naming 65535 bytes, then a few
        Dribble,       // garbage, a byte at a time
    };

    RawModbusDevice() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { answer(*socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    DeviceLink link() const {
        DeviceLink l;
        l.host = QStringLiteral("127.0.0.1");
        l.tcpPort = server_.serverPort();
        return l;
    }

    Mode mode = Mode::Good;
    quint16 weight = 0;
    int connections = 0;

private:
    void answer(QTcpSocket& socket) {
        buffer_[&socket] += socket.readAll();
        QByteArray& in = buffer_[&socket];
        while (in.size() >= 12) {
            const QByteArray request = in.left(12);
            in.remove(0, 12);
            const QByteArray tid = request.left(2);
            const int count = (quint8(request[10]) << 8) | quint8(request[11]);
            switch (mode) {
            case Mode::Good:
            case Mode::WrongFunction:
            case Mode::WrongUnit: {
                QByteArray pdu;
                pdu += char(mode == Mode::WrongFunction ? 0x04 : 0x03);
                pdu += char(count * 2);
                for (int i = 0; i < count; ++i)
                    pdu += char(weight >> 8), pdu += char(weight & 0xFF);
                const int length = int(pdu.size()) + 1;
                socket.write(tid + QByteArray("\0\0", 2) + char(length >> 8) + char(length & 0xFF) +
                             (mode == Mode::WrongUnit ? QByteArray(1, 7) : request.mid(6, 1)) +
                             pdu);
                break;
            }
            case Mode::HugeLength:
                socket.write(tid + QByteArray("\0\0\xFF\xFF\x01\x03\x02\x00", 8));
                break;
            case Mode::Dribble:
                for (int i = 0; i < 20; ++i) {
                    QTimer::singleShot(i * 50, &socket, [&socket, i] {
                        socket.write(QByteArray(1, char(0xA5 ^ (i * 37))));
                    });
                }
                break;
            }
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

} // namespace

class ModbusDevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each value type and word order, as the device's registers hold them.
    void weightRegisters_data() {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("valueType");
        QTest::addColumn<bool>("littleWords");
        QTest::addColumn<bool>("input");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("expected");
        for (const bool tcp : {true, false}) {
            const char* t = tcp ? "tcp" : "rtu";
            QTest::addRow("%s int16 negative, 1 decimal", t)
                << tcp << QByteArray("hr 10 65486") << "int16" << false << false << 1 << -5.0;
            QTest::addRow("%s int32 big", t) << tcp << QByteArray("hr 10 65534 7616") << "int32"
                                             << false << false << 0 << -123456.0;
            QTest::addRow("%s int32 little, 2 decimals", t)
                << tcp << QByteArray("hr 10 57920 1") << "int32" << true << false << 2 << 1234.56;
            QTest::addRow("%s float32 big from input registers", t)
                << tcp << QByteArray("ir 10 16712 0") << "float32" << false << true << 0 << 12.5;
            QTest::addRow("%s float32 little", t)
                << tcp << QByteArray("hr 10 0 49480") << "float32" << true << false << 0 << -12.5;
        }
    }
    void weightRegisters() {
        QFETCH(bool, tcp);
        QFETCH(QByteArray, setup);
        QFETCH(QString, valueType);
        QFETCH(bool, littleWords);
        QFETCH(bool, input);
        QFETCH(int, decimals);
        QFETCH(double, expected);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        QVERIFY(peer.command(setup));
        IndicatorSettings s = indicatorOn(peer.link());
        s.weightRegister = 10;
        s.inputRegisters = input;
        s.valueType = valueType == "int16"   ? ModbusValueType::Int16
                      : valueType == "int32" ? ModbusValueType::Int32
                                             : ModbusValueType::Float32;
        s.wordOrder = littleWords ? ModbusWordOrder::Little : ModbusWordOrder::Big;
        s.decimals = decimals;
        ModbusIndicator indicator(s);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(heard.readings.size() >= 2, 15000);
        for (const WeightReading& r : heard.readings) {
            QCOMPARE(r.range, WeightReading::Range::Normal);
            QVERIFY(qFuzzyCompare(r.value, expected));
            QVERIFY(!r.stable.has_value()); // no status register: the station decides
        }
    }

    // The status register's bits: stable, then overload.
    void statusRegister_data() { addTransports(); }
    void statusRegister() {
        QFETCH(bool, tcp);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        QVERIFY(peer.command("hr 0 250 1")); // weight 250, status: bit 0 (stable)
        IndicatorSettings s = indicatorOn(peer.link());
        s.statusRegister = 1;
        s.statusBits = {0, 2, 3};
        ModbusIndicator indicator(s);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(!heard.readings.isEmpty(), 15000);
        QCOMPARE(heard.readings.last().value, 250.0);
        QCOMPARE(heard.readings.last().stable, std::optional<bool>(true));
        QVERIFY(peer.command("hr 0 251 4")); // overload, unstable
        QTRY_VERIFY_WITH_TIMEOUT(heard.readings.last().range == WeightReading::Range::Overload,
                                 15000);
        QCOMPARE(heard.readings.last().stable, std::optional<bool>(false));
    }

    // An exception answer (a register the device does not have) tells no reading at all.
    void exceptionGivesNoReading_data() { addTransports(); }
    void exceptionGivesNoReading() {
        QFETCH(bool, tcp);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        IndicatorSettings s = indicatorOn(peer.link());
        s.weightRegister = 150;
        ModbusIndicator indicator(s);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(indicator.rejectedCount() >= 3, 15000);
        QVERIFY(heard.readings.isEmpty());
        QCOMPARE(heard.rejected.size(), 1); // one line a minute at most
        QVERIFY2(heard.rejected.first().contains("exception 2"),
                 qPrintable(heard.rejected.first()));
    }

    // A device that falls silent: the readings stop (the weight goes stale), none is made
    // up; when it answers again, they come back.
    void silentDeviceGoesStale_data() { addTransports(); }
    void silentDeviceGoesStale() {
        QFETCH(bool, tcp);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        QVERIFY(peer.command("hr 0 77"));
        IndicatorSettings s = indicatorOn(peer.link());
        s.timeoutMs = 300;
        ModbusIndicator indicator(s);
        Heard heard(indicator);
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(!heard.readings.isEmpty(), 15000);
        QVERIFY(peer.command("silent on"));
        QVERIFY(peer.command("hr 0 88")); // never seen: the device is silent
        const qint64 rejectedBefore = indicator.rejectedCount();
        QTRY_VERIFY_WITH_TIMEOUT(indicator.rejectedCount() >= rejectedBefore + 3, 15000);
        const qsizetype readingsWhileSilent = heard.readings.size();
        QTRY_VERIFY_WITH_TIMEOUT(indicator.rejectedCount() >= rejectedBefore + 5, 15000);
        QCOMPARE(heard.readings.size(), readingsWhileSilent);
        for (const WeightReading& r : heard.readings)
            QCOMPARE(r.value, 77.0);
        QVERIFY(peer.command("silent off"));
        QTRY_VERIFY_WITH_TIMEOUT(!heard.readings.isEmpty() && heard.readings.last().value == 88.0,
                                 15000);
    }

    // A TCP device that sends garbage for a while: no garbage is taken as a weight, each kind
    // is counted, and once it answers properly again the weight is back within seconds (the
    // link was connected again: the client's stream had lost its step).
    void tcpGarbageThenGoodReplies_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("wrong function") << int(RawModbusDevice::Mode::WrongFunction);
        QTest::newRow("wrong unit") << int(RawModbusDevice::Mode::WrongUnit);
        QTest::newRow("huge length") << int(RawModbusDevice::Mode::HugeLength);
        QTest::newRow("dribbled bytes") << int(RawModbusDevice::Mode::Dribble);
    }
    void tcpGarbageThenGoodReplies() {
        QFETCH(int, mode);
        RawModbusDevice device;
        device.weight = 120;
        IndicatorSettings s = indicatorOn(device.link());
        ModbusIndicator indicator(s);
        Heard heard(indicator);
        QList<FrameFault> faults;
        connect(&indicator, &Indicator::frameFaulted, this,
                [&faults](FrameFault f) { faults.append(f); });
        indicator.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(!heard.readings.isEmpty(), 10000);

        device.mode = RawModbusDevice::Mode(mode);
        device.weight = 7;
        QTest::qWait(1000);
        device.mode = RawModbusDevice::Mode::Good;
        device.weight = 345;
        QElapsedTimer back;
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(heard.readings.last().value == 345.0, 8000);
        qInfo("weight back %lld ms after the garbage ended; %d connections", qint64(back.elapsed()),
              device.connections);
        const bool onlyTrueWeights =
            std::all_of(heard.readings.cbegin(), heard.readings.cend(), [](const WeightReading& r) {
                return r.value == 120.0 || r.value == 345.0;
            });
        QVERIFY(onlyTrueWeights);
        // Each kind is refused on arrival, not after a time-out: the reply's fields are
        // checked, and a header no device sends breaks the frame at once.
        QVERIFY(faults.contains(FrameFault::WrongReply));
        QVERIFY(!faults.contains(FrameFault::NoReply));
        QVERIFY(device.connections >= 2);
    }

    // Each change of the lights is one write of the board's coils (red, green per light),
    // told Sent in order; the all-red command before release is out when finish() returns.
    void relayBoardFollowsTheLights_data() { addTransports(); }
    void relayBoardFollowsTheLights() {
        QFETCH(bool, tcp);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        LightsSettings s;
        s.driver = LightsSettings::Driver::ModbusCoils;
        s.link = peer.link();
        ModbusCoilLights lights(s);
        QTRY_VERIFY_WITH_TIMEOUT(lights.ready(), 15000);

        QList<Delivery> outcomes;
        const auto record = [&outcomes](Delivery d) { outcomes.append(d); };
        TrafficLightState state;
        state.setGreen(1);
        lights.send(state, record);
        state.setGreen(3);
        lights.send(state, record); // sent before the first is answered: keeps its turn
        QVERIFY(peer.waitFor("Coils 0:"));
        QCOMPARE(peer.lastLine(), coilsLine({0, 1, 1, 0, 1, 0, 1, 0}));
        QVERIFY(peer.waitFor("Coils 0:"));
        QCOMPARE(peer.lastLine(), coilsLine({0, 1, 1, 0, 0, 1, 1, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(outcomes, (QList<Delivery>{Delivery::Sent, Delivery::Sent}),
                                  15000);

        state.setAllRed();
        lights.send(state, record);
        lights.finish();
        QCOMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes.last(), Delivery::Sent);
        QVERIFY(peer.waitFor("Coils 0:"));
        QCOMPARE(peer.lastLine(), coilsLine({1, 0, 1, 0, 1, 0, 1, 0}));
    }

    // A mapped run of coils, the board's exception, and a board that stays silent.
    void relayBoardFailures_data() { addTransports(); }
    void relayBoardFailures() {
        QFETCH(bool, tcp);
        ModbusPeer peer(tcp);
        QVERIFY(peer.started());
        LightsSettings s;
        s.driver = LightsSettings::Driver::ModbusCoils;
        s.link = peer.link();
        s.timeoutMs = 300;
        s.coils = std::get<CoilMap>(parseCoilMap("9,8,11,10,13,12,15,14"));
        QList<Delivery> outcomes;
        const auto record = [&outcomes](Delivery d) { outcomes.append(d); };
        TrafficLightState state;
        state.setGreen(2);
        {
            ModbusCoilLights lights(s);
            QTRY_VERIFY_WITH_TIMEOUT(lights.ready(), 15000);
            lights.send(state, record);
            QVERIFY(peer.waitFor("Coils 8:"));
            QCOMPARE(peer.lastLine(), QByteArray("Coils 8: 0 1 1 0 0 1 0 1"));
            QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 15000);
            QCOMPARE(outcomes.last(), Delivery::Sent);
        } // an RTU port has one user at a time

        // Coils the board does not have: an exception answer.
        s.coils = std::get<CoilMap>(parseCoilMap("100,101,102,103,104,105,106,107"));
        ModbusCoilLights wrongBoard(s);
        QTRY_VERIFY_WITH_TIMEOUT(wrongBoard.ready(), 15000);
        wrongBoard.send(state, record);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 15000);
        QCOMPARE(outcomes.last(), Delivery::LineLost);

        // A board that answers nothing: the all-red command times out, and finish() returns.
        QVERIFY(peer.command("silent on"));
        state.setAllRed();
        wrongBoard.send(state, record);
        wrongBoard.finish();
        QCOMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes.last(), Delivery::TimedOut);
    }

    // Nobody listening: the board is not ready and a command is told NotConnected at once.
    void boardNotThere() {
        LightsSettings s;
        s.driver = LightsSettings::Driver::ModbusCoils;
        s.link.host = QStringLiteral("127.0.0.1");
        s.link.tcpPort = freePort();
        ModbusCoilLights lights(s);
        QVERIFY(!lights.ready());
        std::optional<Delivery> outcome;
        lights.send(TrafficLightState{}, [&outcome](Delivery d) { outcome = d; });
        QCOMPARE(outcome, std::optional<Delivery>(Delivery::NotConnected));
    }
};

QTEST_GUILESS_MAIN(ModbusDevicesTest)
#include "tst_modbus_devices.moc"
