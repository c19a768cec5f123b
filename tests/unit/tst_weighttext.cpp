/*
 * Checks how a weight becomes text and where its decimal separator comes from. formatWeight rounds
 * to 15 significant digits, drops trailing zeros, and writes plain digits from 1E-4 up to but not
 * including 1E15 and an exponent outside that range. The format rows probe those borders, and a
 * loop covers every weight of the indicator. startupDecimalSeparator keeps its first answer for
 * the life of the process, so its test depends on making the first call.
 */
#include "core/WeightText.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kelvarin;

class WeightTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");

        QTest::newRow("zero") << 0.0 << "0";
        // The sign of a negative zero is dropped, so an empty scale does not show as -0.
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("one") << 1.0 << "1";
        QTest::newRow("five hundredths") << 0.05 << "0,05";
        QTest::newRow("12.34") << 12.34 << "12,34";
        QTest::newRow("largest weight") << 655.35 << "655,35";
        QTest::newRow("whole number") << 1250.0 << "1250";
        QTest::newRow("trailing zero dropped") << 12.50 << "12,5";
        QTest::newRow("negative") << -12.5 << "-12,5";
        QTest::newRow("1E-4 is plain") << 1e-4 << "0,0001";
        QTest::newRow("below 1E-4") << 1.5e-5 << "1,5E-5";
        QTest::newRow("negative small") << -2.5e-7 << "-2,5E-7";
        QTest::newRow("just below 1E15 is plain") << 999999999999999.0 << "999999999999999";
        QTest::newRow("1E15") << 1e15 << "1E15";
        QTest::newRow("large with digits") << 1.25e20 << "1,25E20";
        QTest::newRow("three-digit exponent") << 1e-300 << "1E-300";
        QTest::newRow("rounded to 15 digits") << 1.0 / 3.0 << "0,333333333333333";
        QTest::newRow("rounded up") << 2.0 / 3.0 << "0,666666666666667";
        // Plain or exponent is chosen after rounding: these 16 digits round to 1E15, which is
        // already outside the plain range.
        QTest::newRow("rounding makes 1E15") << 999999999999999.9 << "1E15";
        // Exactly 15 significant digits, so nothing is rounded and the value stays below 1E-4. The
        // next row has one nine more, rounds up to 1E-4 and becomes plain.
        QTest::newRow("fifteen nines stay") << 9.99999999999999e-5 << "9,99999999999999E-5";
        QTest::newRow("rounding makes 1E-4") << 9.999999999999999e-5 << "0,0001";
        // The sum is stored as about 0.30000000000000004; the stray digit lies beyond the 15 that
        // are kept.
        QTest::newRow("sum with binary noise") << 0.1 + 0.2 << "0,3";
        QTest::newRow("15 digits kept") << 123456.789012345 << "123456,789012345";
    }

    void format() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatWeight(value, u','), text);
    }

    void separatorIsTheGivenOne() {
        QCOMPARE(formatWeight(12.34, u'.'), QString("12.34"));
        QCOMPARE(formatWeight(1.5e-5, u'.'), QString("1.5E-5"));
        QCOMPARE(formatWeight(1250, u'.'), QString("1250"));
    }

    // Every weight the indicator can send, checked against whole-number arithmetic.
    void everyIndicatorWeight() {
        for (int raw = 0; raw <= 0xFFFF; ++raw) {
            QString expected = QString::number(raw / 100);
            const int cents = raw % 100;
            if (cents != 0) {
                // Without the padding 5 hundredths would read as 5 tenths: 1205 must give 12,05.
                QString fraction = QString::number(cents).rightJustified(2, u'0');
                // One chop is enough, because cents is not 0 here and so at most one of its two
                // digits is: 1250 gives 50, then 12,5.
                if (fraction.endsWith(u'0'))
                    fraction.chop(1);
                expected += u',' + fraction;
            }
            const QString got = formatWeight(raw / 100.0, u',');
            if (got != expected)
                QFAIL(qPrintable(QString("%1: %2 instead of %3").arg(raw).arg(got, expected)));
        }
    }

    void notANumberDoesNotCrash() {
        QCOMPARE(formatWeight(std::numeric_limits<double>::quiet_NaN(), u','), QString("NAN"));
        QCOMPARE(formatWeight(-std::numeric_limits<double>::infinity(), u','), QString("-INF"));
    }

    // Read once: what the regional settings say later does not reach it. No other test of
    // this program asks for the separator, so the first call here is the program's first.
    void startupSeparatorIsReadOnce() {
        // Static storage lets both lambdas count their calls without capturing anything.
        static int reads = 0;
        const auto russian = [] {
            ++reads;
            return QLocale(QLocale::Russian);
        };
        const auto english = [] {
            ++reads;
            return QLocale(QLocale::English);
        };
        QCOMPARE(startupDecimalSeparator(russian), QChar(u','));
        // English uses a point, so a comma here proves that the first answer was kept and the new
        // locale was not asked; the count of 1 below confirms it.
        QCOMPARE(startupDecimalSeparator(english), QChar(u','));
        QCOMPARE(startupDecimalSeparator(), QChar(u','));
        QCOMPARE(reads, 1);
    }
};

QTEST_APPLESS_MAIN(WeightTextTest)
#include "tst_weighttext.moc"
