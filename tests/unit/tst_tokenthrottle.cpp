// The throttle on wrong tokens: 10 a minute from one address, then 429 until the oldest
// failure leaves the minute; other addresses are not affected; the table stays bounded.

#include "core/TokenThrottle.h"

#include <QtTest>

using namespace kelvarin;
using namespace std::chrono_literals;

class TokenThrottleTest : public QObject {
    Q_OBJECT

    TokenThrottle::Clock::time_point now = TokenThrottle::Clock::time_point(1h);

    TokenThrottle::Options options() {
        TokenThrottle::Options o;
        o.now = [this] { return now; };
        return o;
    }

private Q_SLOTS:
    void tenAMinuteThenRefused() {
        TokenThrottle throttle(options());
        for (int i = 0; i < 9; ++i) {
            throttle.recordFailure("10.0.0.9");
            now += 1s;
        }
        QVERIFY(!throttle.refuses("10.0.0.9"));
        throttle.recordFailure("10.0.0.9"); // the tenth, at 9 s
        QVERIFY(throttle.refuses("10.0.0.9"));
        QCOMPARE(throttle.retryAfter("10.0.0.9"), std::chrono::milliseconds(51000));
        QVERIFY(!throttle.refuses("10.0.0.10"));
        QVERIFY(!throttle.refuses("::1"));

        now += 50999ms; // the first failure is 59.999 s old
        QVERIFY(throttle.refuses("10.0.0.9"));
        now += 1ms; // now a minute old: one more try
        QVERIFY(!throttle.refuses("10.0.0.9"));
        throttle.recordFailure("10.0.0.9");
        QVERIFY(throttle.refuses("10.0.0.9")); // the second of the ten is still inside
        QCOMPARE(throttle.retryAfter("10.0.0.9"), std::chrono::milliseconds(1000));
    }

    // Failures spread thinner than 10 a minute are never refused.
    void slowFailuresAreNotRefused() {
        TokenThrottle throttle(options());
        for (int i = 0; i < 100; ++i) {
            QVERIFY(!throttle.refuses("10.0.0.9"));
            throttle.recordFailure("10.0.0.9");
            now += 6700ms;
        }
    }

    // Many addresses: the table never holds more than its cap, an address that stays
    // refused is the one failing most lately, and addresses whose failures are old leave.
    void tableIsBounded() {
        TokenThrottle::Options o = options();
        o.maxAddresses = 100;
        TokenThrottle throttle(o);
        for (int i = 0; i < 10; ++i)
            throttle.recordFailure("attacker");
        for (int i = 0; i < 99; ++i)
            throttle.recordFailure(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256));
        QCOMPARE(throttle.addressCount(), std::size_t(100));
        QVERIFY(throttle.refuses("attacker"));
        for (int i = 0; i < 10000; ++i)
            throttle.recordFailure(QStringLiteral("10.2.%1.%2").arg(i / 256).arg(i % 256));
        QCOMPARE(throttle.addressCount(), std::size_t(100));
        QVERIFY(!throttle.refuses("attacker")); // pushed out by newer failures
        now += 60s;
        QVERIFY(!throttle.refuses("10.2.39.15"));
        QCOMPARE(throttle.addressCount(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(TokenThrottleTest)
#include "tst_tokenthrottle.moc"
