// The classic indicator and light board on a line that records what they send and answers
// with the outcome a test chooses: their bytes, their outcomes and their decoding, without a
// station or a port.

#include "devices/ClassicIndicator.h"
#include "devices/ClassicLights.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(kelvarin::WeightReading)

using namespace kelvarin;

namespace {

struct FakeLine : ByteLine {
    bool open = true;
    WriteOutcome outcome; // given to every write; `written` -1: the whole write
    QList<QByteArray> sent;

    bool isOpen() const override { return open; }
    bool send(const QByteArray& bytes, WriteDone done) override {
        if (!open)
            return false;
        sent << bytes;
        WriteOutcome o = outcome;
        if (o.written < 0)
            o.written = bytes.size();
        if (done)
            done(o);
        return true;
    }
    void finishWrites() override {}
};

} // namespace

class ClassicDevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lightsOutcome_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<qint64>("written");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<int>("delivery");
        QTest::newRow("whole") << true << qint64(-1) << false << int(Delivery::Sent);
        QTest::newRow("part, then timed out")
            << true << qint64(4) << false << int(Delivery::TimedOut);
        QTest::newRow("line lost") << true << qint64(0) << true << int(Delivery::LineLost);
        QTest::newRow("line closed") << false << qint64(-1) << false << int(Delivery::NotConnected);
    }

    // One state command for the four lights, its outcome told once.
    void lightsOutcome() {
        QFETCH(bool, open);
        QFETCH(qint64, written);
        QFETCH(bool, lost);
        QFETCH(int, delivery);
        FakeLine line;
        line.open = open;
        line.outcome = {written, lost};
        ClassicLights lights(line);
        TrafficLightState state;
        state.setGreen(2);
        state.setGreen(4);
        QList<Delivery> told;
        lights.send(state, [&told](Delivery d) { told << d; });
        QCOMPARE(told, QList<Delivery>{Delivery(delivery)});
        QCOMPARE(lights.ready(), open);
        if (open)
            QCOMPARE(line.sent, QList<QByteArray>{QByteArray::fromHex("FF3F2058010A3F3FB303")});
    }

    // A weight reply gives one reading; a short one is rejected with its cause; a reply to
    // another command gives nothing.
    void indicatorDecodes() {
        FakeLine line;
        ClassicIndicator indicator(line, {1, true, 350});
        QSignalSpy readings(&indicator, &Indicator::reading);
        QSignalSpy rejected(&indicator, &Indicator::rejected);

        indicator.bytesIn(QByteArray::fromHex("FF21202E01000000 04D2 0010 01F4 E903"));
        QCOMPARE(readings.size(), 1);
        QCOMPARE(readings[0][0].value<WeightReading>().value, 12.34);

        indicator.bytesIn(QByteArray::fromHex("FF21202E01000000 04D2 0010 01"));
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected[0][0].toString(),
                 QStringLiteral("Ответ весов слишком короткий: 13 байт"));

        indicator.bytesIn(QByteArray::fromHex("FF21204901000000 0000 0000 0000 0000"));
        QCOMPARE(readings.size(), 1);
        QCOMPARE(rejected.size(), 1);
    }

    // The queries carry the indicator's number; on a closed line they send nothing.
    void indicatorQueries() {
        FakeLine line;
        ClassicIndicator indicator(line, {1, false, 350});
        indicator.queryWeight();
        indicator.queryPointPosition();
        indicator.setAddress(2);
        indicator.queryWeight();
        QCOMPARE(line.sent, (QList<QByteArray>{QByteArray::fromHex("FF21202ED003"),
                                               QByteArray::fromHex("FF21202E20F003"),
                                               QByteArray::fromHex("FF22202ED303")}));
        line.open = false;
        line.sent.clear();
        indicator.queryWeight();
        indicator.queryDeviceType();
        QVERIFY(line.sent.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ClassicDevicesTest)
#include "tst_classicdevices.moc"
