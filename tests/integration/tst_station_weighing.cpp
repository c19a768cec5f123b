// The main window polling the indicator on a real line and decoding its replies.

#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "support/Hex.h"
#include "support/StationOnLine.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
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
        QApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    // Polling with the port closed: the timer runs, but no packet, no line, no box.
    void pollingOnAClosedPortIsSilent() {
        StationOnLine st(debugConfig(true));
        TMainForm& form = *st.form;
        st.clearLogAndLine();
        QVERIFY(!form.TimerWeight->isActive());
        QSignalSpy ticks(form.TimerWeight, &QTimer::timeout);

        form.CheckBox1->click();

        QVERIFY(form.TimerWeight->isActive());
        QCOMPARE(form.TimerWeight->interval(), 350);
        QVERIFY(waitUntil([&] { return ticks.size() >= 2; }));
        QVERIFY(st.log().isEmpty());
        QCOMPARE(st.line.readAvailable(), QByteArray());
        QVERIFY(st.boxes.shown.isEmpty());
        QCOMPARE(form.Label1->text(), QStringLiteral("0,000"));

        form.CheckBox1->click();
        QVERIFY(!form.TimerWeight->isActive());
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
        TMainForm& form = *st.form;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        QSignalSpy ticks(form.TimerWeight, &QTimer::timeout);

        form.CheckBox1->click();
        QVERIFY(waitUntil([&] { return ticks.size() >= 2; }));

        const QByteArray query = hex(WeightQuery1);
        QStringList perTick{packetToText(query)};
        QCOMPARE(perTick[0].size(), 6);
        if (debug)
            perTick << QStringLiteral("FF 21 20 2E D0 03 ") << QStringLiteral("Отправлено: 6");
        QCOMPARE(st.log(), perTick + perTick);
        QCOMPARE(spaced(st.line.readAvailable()), spaced(query + query));
        QVERIFY(st.boxes.shown.isEmpty());
    }

    // The indicator's number is read at every query: a change applies to the next one.
    void weightNumChangeAppliesToTheNextQuery() {
        StationOnLine st;
        TMainForm& form = *st.form;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        form.CheckBox1->click();
        QCOMPARE(spaced(receive(st.line, 6)), QString::fromLatin1(WeightQuery1));

        form.SetupForm->WeightNumComboBoxChange(1); // the settings dialog's choice "2"
        QCOMPARE(form.Settings.WeightNum, 2);
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 22 20 2E D3 03"));

        form.Settings.WeightNum = 31;
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 3F 20 2E CE 03"));
        QVERIFY(st.boxes.shown.isEmpty());
    }

    void replyDecoding_data() {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QStringList>("lines"); // after the receive event's debug lines
        QTest::addColumn<QString>("label");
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

        // Too short for the fields: not decoded; Label1 and the weight keep the last reply.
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
        QFETCH(QString, label);
        QFETCH(double, weight);
        StationOnLine st(debugConfig(debug));
        TMainForm& form = *st.form;
        QVERIFY(st.connectPort());
        // An earlier reply of 1.00, to see what a reply that is not decoded leaves alone.
        form.DecodeWeightReply(hex("FF 21 20 2E 01 00 00 00 00 64 00 00 00 00 95 03"));
        QCOMPARE(form.GetWeight(), 1.0);
        st.clearLogAndLine();
        QSignalSpy blocks(form.ComPort1, &ComPort::rxChar);

        QVERIFY(st.line.writeBytes(block));
        QVERIFY(blocks.wait(2000));

        QStringList expected = lines;
        if (debug && !lines.isEmpty() && lines[0] != QStringLiteral("Поступили символы!"))
            expected = QStringList{"Поступили символы!", spaced(block) + ' ',
                                   QString::number(block.size())} +
                       lines;
        QCOMPARE(st.log(), expected);
        QCOMPARE(form.Label1->text(), label);
        QCOMPARE(form.GetWeight(), weight);
        QCOMPARE(form.CurrentWeight, weight);
        QVERIFY(st.boxes.shown.isEmpty());
    }
};

QTEST_MAIN(StationWeighingTest)
#include "tst_station_weighing.moc"
