// The stable mark: every value over the window within the band, and the values reaching
// back over the whole window.

#include "core/StableWeight.h"

#include <QtTest>

using namespace kelvarin;
using Readings = QList<QPair<int, double>>; // (ms since the first, value)
Q_DECLARE_METATYPE(Readings)

class StableWeightTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stableAfterTheLast_data() {
        QTest::addColumn<int>("windowMs");
        QTest::addColumn<double>("band");
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<bool>("stable");
        // Polled every 350 ms, the window of 1000 ms needs four equal values.
        QTest::newRow("settled") << 1000 << 0.0 << Readings{{0, 5}, {350, 5}, {700, 5}, {1050, 5}}
                                 << true;
        QTest::newRow("too soon") << 1000 << 0.0 << Readings{{0, 5}, {350, 5}, {700, 5}} << false;
        QTest::newRow("exactly the window") << 1000 << 0.0 << Readings{{0, 5}, {1000, 5}} << true;
        QTest::newRow("moved inside")
            << 1000 << 0.0 << Readings{{0, 5}, {350, 5.01}, {700, 5}, {1050, 5}} << false;
        QTest::newRow("moved before the window")
            << 1000 << 0.0 << Readings{{0, 9}, {350, 5}, {700, 5}, {1050, 5}, {1400, 5}} << true;
        QTest::newRow("within the band")
            << 1000 << 0.05 << Readings{{0, 5}, {350, 5.05}, {700, 5}, {1050, 5.02}} << true;
        QTest::newRow("beyond the band")
            << 1000 << 0.05 << Readings{{0, 5}, {350, 5.06}, {700, 5}, {1050, 5}} << false;
        // The window of the last reading starts at 500 ms, where the second lies: that one
        // is the value at the start, and the first, older one leaves.
        QTest::newRow("a reading exactly at the window's start")
            << 1000 << 0.0 << Readings{{0, 9}, {500, 5}, {1500, 5}} << true;
        QTest::newRow("no window") << 0 << 0.0 << Readings{{0, 7}} << true;
        QTest::newRow("truck drives on")
            << 1000 << 0.0 << Readings{{0, 0}, {350, 3}, {700, 12}, {1050, 20}, {1400, 20}}
            << false;
    }
    void stableAfterTheLast() {
        QFETCH(int, windowMs);
        QFETCH(double, band);
        QFETCH(Readings, readings);
        QFETCH(bool, stable);
        StableWeight weight(windowMs, band);
        const auto start = StableWeight::Clock::now();
        bool last = false;
        for (const auto& [ms, value] : readings)
            last = weight.add(value, start + std::chrono::milliseconds(ms));
        QCOMPARE(last, stable);
    }

    // A closed port forgets the values: the window starts again.
    void clearStartsAgain() {
        StableWeight weight(1000, 0);
        const auto start = StableWeight::Clock::now();
        QVERIFY(!weight.add(5, start));
        QVERIFY(weight.add(5, start + std::chrono::milliseconds(1000)));
        weight.clear();
        QVERIFY(!weight.add(5, start + std::chrono::milliseconds(1350)));
    }
};

QTEST_APPLESS_MAIN(StableWeightTest)
#include "tst_stableweight.moc"
