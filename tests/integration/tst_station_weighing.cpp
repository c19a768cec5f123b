// The station, without a window, polling the indicator on a real line and decoding its
// replies.

#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "station/StationStatus.h"
#include "support/Hex.h"
#include "support/StationOnLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::LineConfig;
using kelvarin::test::receive;
using kelvarin::test::spaced;
using kelvarin::test::StationOnLine;
using kelvarin::test::waitUntil;

namespace {

const char* const WeightQuery1 = "FF 21 20 2E D0 03";

QString sep() {
    return QString(startupDecimalSeparator());
}

LineConfig debugConfig(bool debug) {
    LineConfig config;
    config.debug = debug;
    return config;
}

} // namespace

class StationWeighingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    // Polling with the port closed: polling is on, but no packet, no line, no message.
    void pollingOnAClosedPortIsSilent() {
        LineConfig config = debugConfig(true);
        config.timings.pollIntervalMs = 20;
        StationOnLine st(config);
        Station& station = *st.station;
        st.clearLogAndLine();
        QVERIFY(!station.polling());

        station.setPolling(true);

        QVERIFY(station.polling());
        QTest::qWait(200); // some ten ticks, each of which must stay silent
        QVERIFY(st.log().isEmpty());
        QCOMPARE(st.line.readAvailable(), QByteArray());
        QVERIFY(st.view.messages.isEmpty());
        QCOMPARE(st.view.weight, QStringLiteral("0,000"));

        station.setPolling(false);
        QVERIFY(!station.polling());
    }

    void pollingOnAnOpenPort_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug off") << false;
        QTest::newRow("debug on") << true;
    }

    // Every tick logs the query as text (and with debug its hex line and the count) and puts
    // it on the line.
    void pollingOnAnOpenPort() {
        QFETCH(bool, debug);
        StationOnLine st(debugConfig(debug));
        Station& station = *st.station;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();

        station.setPolling(true);
        const QByteArray query = hex(WeightQuery1);
        QElapsedTimer sinceFirst;
        QCOMPARE(spaced(receive(st.line, 6)), spaced(query));
        sinceFirst.start();
        QCOMPARE(spaced(receive(st.line, 6)), spaced(query));
        // The next query comes a poll interval (350 ms) later; a late first tick may shorten
        // the gap somewhat, never to a fraction of it.
        QVERIFY2(sinceFirst.elapsed() >= 200, qPrintable(QString::number(sinceFirst.elapsed())));

        QStringList perTick{packetToText(query)};
        QCOMPARE(perTick[0].size(), 6);
        if (debug)
            perTick << QStringLiteral("FF 21 20 2E D0 03 ") << QStringLiteral("Отправлено: 6");
        QVERIFY(waitUntil([&] { return st.log().size() >= 2 * perTick.size(); }));
        QCOMPARE(st.log().mid(0, 2 * perTick.size()), perTick + perTick);
        QVERIFY(st.view.messages.isEmpty());
    }

    // The indicator's number is read at every query: a change applies to the next one.
    void weightNumChangeAppliesToTheNextQuery() {
        StationOnLine st;
        Station& station = *st.station;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        station.setPolling(true);
        QCOMPARE(spaced(receive(st.line, 6)), QString::fromLatin1(WeightQuery1));

        station.setWeightNum(2);
        QCOMPARE(station.settings().WeightNum, 2);
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 22 20 2E D3 03"));

        station.setWeightNum(31);
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 3F 20 2E CE 03"));
        QVERIFY(st.view.messages.isEmpty());
    }

    void replyDecoding_data() {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QStringList>("lines"); // after the receive event's debug lines
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("weight");

        const auto decoded = [](const char* hexLine, const QString& weight, const char* adc,
                                const char* gross) {
            return QStringList{QStringLiteral("Значения веса по маске"),
                               QString::fromLatin1(hexLine), QStringLiteral("Вес: ") + weight,
                               QStringLiteral("Код АЦП: ") + adc,
                               QStringLiteral("Вес БРУТТО: ") + gross};
        };
        const QString w1234 = "12" + sep() + "34";

        QTest::newRow("fields at offsets 8 to 13")
            << false << hex("FF 21 20 2E 01 00 00 00 04 D2 00 10 01 F4 E9 03")
            << decoded("FF 21 20 2E 01 00 00 00 04 D2 00 10 01 F4 E9 03 ", w1234, "421016", "500")
            << w1234 << 12.34;
        // The indicator follows every 0x10 by 0xEF; it is dropped before the fields are read,
        // and the hex line shows the block as it came.
        QTest::newRow("escaped 0x10 in a field")
            << false << hex("FF 21 20 2E 01 00 00 00 04 D2 00 10 EF 01 F4 E9 03")
            << decoded("FF 21 20 2E 01 00 00 00 04 D2 00 10 EF 01 F4 E9 03 ", w1234, "421016",
                       "500")
            << w1234 << 12.34;
        QTest::newRow("escaped 0x10 before the fields")
            << false << hex("FF 21 20 2E 10 EF 00 00 00 04 D2 00 07 01 F4 F6 03")
            << decoded("FF 21 20 2E 10 EF 00 00 00 04 D2 00 07 01 F4 F6 03 ", w1234, "42107", "500")
            << w1234 << 12.34;
        QTest::newRow("escaped 0x10 in the weight")
            << false << hex("FF 21 20 2E 01 00 00 00 10 EF 10 EF 00 00 00 00 E1 03")
            << decoded("FF 21 20 2E 01 00 00 00 10 EF 10 EF 00 00 00 00 E1 03 ",
                       "41" + sep() + "12", "16160", "0")
            << "41" + sep() + "12" << 41.12;
        QTest::newRow("zero") << false << hex("FF 21 20 2E 01 00 00 00 00 00 00 00 00 00 F1 03")
                              << decoded("FF 21 20 2E 01 00 00 00 00 00 00 00 00 00 F1 03 ", "0",
                                         "000", "0")
                              << "0" << 0.0;
        QTest::newRow("largest") << false << hex("FF 21 20 2E 01 00 00 00 FF FF FF FF FF FF F1 03")
                                 << decoded("FF 21 20 2E 01 00 00 00 FF FF FF FF FF FF F1 03 ",
                                            "655" + sep() + "35", "25525565535", "65535")
                                 << "655" + sep() + "35" << 655.35;

        // Too short for the fields: not decoded; the shown weight and the weight keep the last
        // reply.
        const QByteArray short13 = hex("FF 21 20 2E 01 00 00 00 04 D2 00 10 01");
        QTest::newRow("13 bytes") << false << short13 << QStringList{} << "1" << 1.0;
        QTest::newRow("13 bytes, debug")
            << true << short13
            << QStringList{"Поступили символы!", "FF 21 20 2E 01 00 00 00 04 D2 00 10 01 ", "13",
                           "Ответ весов слишком короткий: 13 байт"}
            << "1" << 1.0;
        // 14 bytes as they came, 13 once the escape is dropped.
        QTest::newRow("14 bytes with an escape, debug")
            << true << hex("FF 21 20 2E 10 EF 00 00 00 04 D2 00 07 01")
            << QStringList{"Поступили символы!", "FF 21 20 2E 10 EF 00 00 00 04 D2 00 07 01 ", "14",
                           "Ответ весов слишком короткий: 13 байт"}
            << "1" << 1.0;
    }

    void replyDecoding() {
        QFETCH(bool, debug);
        QFETCH(QByteArray, block);
        QFETCH(QStringList, lines);
        QFETCH(QString, shown);
        QFETCH(double, weight);
        StationOnLine st(debugConfig(debug));
        Station& station = *st.station;
        QVERIFY(st.connectPort());
        // An earlier reply of 1.00, to see what a reply that is not decoded leaves alone.
        station.indicator().bytesIn(hex("FF 21 20 2E 01 00 00 00 00 64 00 00 00 00 95 03"));
        QCOMPARE(station.weighing().value(), 1.0);
        st.clearLogAndLine();
        QSignalSpy blocks(&station.serialLine(), &SerialLine::bytesIn);

        QVERIFY(st.line.writeBytes(block));
        QVERIFY(blocks.wait(2000));

        QStringList expected = lines;
        if (debug && !lines.isEmpty() && lines[0] != QStringLiteral("Поступили символы!"))
            expected = QStringList{"Поступили символы!", spaced(block) + ' ',
                                   QString::number(block.size())} +
                       lines;
        QCOMPARE(st.log(), expected);
        QCOMPARE(st.view.weight, shown);
        QCOMPARE(station.weighing().value(), weight);
        QCOMPARE(station.status().snapshot()->weightValue, weight);
        QVERIFY(st.view.messages.isEmpty());
    }

    void pollLinesAreMarked_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug off") << false;
        QTest::newRow("debug on") << true;
    }

    // The lines that come with every poll, the query's and the five of a decoded reply, are
    // marked as such, for a view that leaves them out; every other line is an event.
    void pollLinesAreMarked() {
        QFETCH(bool, debug);
        StationOnLine st(debugConfig(debug));
        Station& station = *st.station;
        st.clearLogAndLine();
        QVERIFY(st.connectPort());
        QCOMPARE(spaced(receive(st.line, 7)), QStringLiteral("FF 21 20 2E 20 F0 03"));
        station.setPolling(true);
        QCOMPARE(spaced(receive(st.line, 6)), QString::fromLatin1(WeightQuery1));
        station.setPolling(false);
        QSignalSpy blocks(&station.serialLine(), &SerialLine::bytesIn);

        QVERIFY(st.line.writeBytes(hex("FF 21 20 2E 01 00 00 00 04 D2 00 0F 01 F4 E6 03")));
        QVERIFY(blocks.wait(2000));

        const LogLine event = LogLine::Event, poll = LogLine::Poll;
        QList<LogLine> kinds{event, poll}; // the connect line, the query
        if (debug)
            kinds << event << event           // the query's hex line and the count sent
                  << event << event << event; // the receive event's lines
        kinds << poll << poll << poll << poll << poll;
        QCOMPARE(st.view.logKinds, kinds);
        const QStringList log = st.log();
        QCOMPARE(log.size(), kinds.size());
        QVERIFY(log[0].startsWith(QStringLiteral("Соединение с ")));
        QCOMPARE(log[1], packetToText(hex(WeightQuery1)));
        QCOMPARE(log.last(), QStringLiteral("Вес БРУТТО: 500"));
    }
};

QTEST_GUILESS_MAIN(StationWeighingTest)
#include "tst_station_weighing.moc"
