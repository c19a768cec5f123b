// The station with the devices its settings choose: what the view shows of them, an ASCII
// indicator on the lights' line, and refused settings that leave no device in use.

#include "core/WeightText.h"
#include "station/StationStatus.h"
#include "support/StationOnLine.h"

#include <QtTest>

using namespace kelvarin;
using kelvarin::test::LineConfig;
using kelvarin::test::StationOnLine;
using kelvarin::test::waitUntil;

namespace {

LineConfig withDevices(const QByteArray& settings) {
    LineConfig config;
    config.autoOpen = true;
    config.extra = settings;
    return config;
}

} // namespace

class StationDevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    void showsTheDevices_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("message");
        QTest::newRow("classic: no panel, no message") << QByteArray() << QString() << QString();
        QTest::newRow("ascii") << QByteArray("[Indicator]\nProtocol=ascii\nFormat=plain\n")
                               << "Индикатор: ascii:plain, светофоры: classic" << QString();
        QTest::newRow("relay board")
            << QByteArray("[Lights]\nDriver=modbus-coils\nAddress=127.0.0.1:1\n")
            << "Индикатор: classic, светофоры: modbus-coils" << QString();
        QTest::newRow("refused") << QByteArray("[Indicator]\nProtocol=ascii\n")
                                 << "Устройства не выбраны: настройки отклонены"
                                 << "Device settings refused: [Indicator] Protocol=ascii needs "
                                    "a Format. No weight is read and no light is switched until "
                                    "they are put right.";
    }

    // The panel (and a log line) only for devices other than the classic ones; refused
    // settings are an error message at start.
    void showsTheDevices() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, panel);
        QFETCH(QString, message);
        StationOnLine st(withDevices(settings));
        QCOMPARE(st.view.devices, panel);
        QCOMPARE(st.log().contains(panel), !panel.isEmpty());
        QCOMPARE(st.view.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});
    }

    // On the lights' line the ASCII indicator reads the line's bytes; the line's close makes
    // the weight stale, and the classic queries stay off the line.
    void asciiOnTheLightsLine() {
        StationOnLine st(withDevices("[Indicator]\nProtocol=ascii\nFormat=status-comma\n"));
        Station& station = *st.station;
        QVERIFY(station.serialLine().isOpen());
        station.setPolling(true);
        st.clearLogAndLine();
        // Joined in the middle of a frame, which is dropped.
        QVERIFY(st.line.writeBytes("0099.00kg\r\nST,GS,+0012.34kg\r\nUS,GS,+0012.50kg\r\n"));
        QVERIFY(waitUntil([&] { return station.weighing().value() == 12.5; }));
        QCOMPARE(station.status().snapshot()->weightSeq, 2u);
        QVERIFY(station.weighing().current());

        station.queryWeight();
        station.sendTestPacket();
        QTest::qWait(100);
        QCOMPARE(st.line.readAvailable(), QByteArray());

        station.disconnectLine();
        QVERIFY(waitUntil([&] { return !station.weighing().current(); }));
        QCOMPARE(station.weighing().staleReason(), QStringLiteral("port not open"));
    }

    // Refused settings: nothing goes on the line, whatever the operator does, and no weight
    // is current even with MaxAgeMs=0 (never stale).
    void refusedSettingsLeaveTheLineAlone() {
        LineConfig config = withDevices("[Indicator]\nProtocol=modbus\n");
        config.maxAgeMs = 0;
        StationOnLine st(config);
        Station& station = *st.station;
        QVERIFY(!station.serialLine().isOpen()); // AutoOpen left it closed
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        station.pressLightButton(2);
        station.queryWeight();
        station.setPolling(true);
        QTest::qWait(400);
        QCOMPARE(st.line.readAvailable(), QByteArray());
        QVERIFY(!station.weighing().current());
        QCOMPARE(station.status().snapshot()->devicesError,
                 QStringLiteral("[Indicator] Protocol=modbus needs a Port or an Address of its "
                                "own"));
    }
};

QTEST_GUILESS_MAIN(StationDevicesTest)
#include "tst_station_devices.moc"
