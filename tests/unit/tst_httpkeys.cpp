#include "core/HttpKeys.h"
#include "core/StationError.h"

#include <QtTest>

using namespace kelvarin;

namespace {

// Actions that record their calls; the light state is kept as its four-character string.
struct Recorder {
    QStringList calls;
    QString lights = "0000";

    // The lambdas hold a pointer to this Recorder, so it has to outlive the returned actions and
    // must not be moved while they are in use.
    HttpKeyActions actions() {
        HttpKeyActions a;
        a.weight = [this] {
            calls << "weight";
            return KeyAnswer{200, QStringLiteral("12,5")};
        };
        a.trafficState = [this] {
            calls << "state";
            return lights;
        };
        // The log gets the whole value, while the light state keeps at most the first four
        // characters. An empty value puts the lights back to 0000.
        a.setTraffic = [this](QStringView value) {
            calls << "set:" + value.toString();
            lights = value.isEmpty() ? QStringLiteral("0000") : value.left(4).toString();
            return KeyAnswer{200, QStringLiteral("Success")};
        };
        return a;
    }
};

} // namespace

class HttpKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answer_data() {
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");

        // Without a match the answer is still status 200, with empty text: answer() compares each
        // row against 200.
        QTest::newRow("no parameters") << QStringList() << "" << QStringList();
        QTest::newRow("GetWeight") << QStringList{"GetWeight"} << "12,5" << QStringList{"weight"};
        QTest::newRow("GetWeight with a value")
            << QStringList{"GetWeight=anything"} << "12,5" << QStringList{"weight"};
        QTest::newRow("GetWeight with an empty value")
            << QStringList{"GetWeight="} << "12,5" << QStringList{"weight"};
        QTest::newRow("other letter case matches nothing")
            << QStringList{"getweight", "GETTRAFFICSTATE", "settrafficstate=1111"} << ""
            << QStringList();
        QTest::newRow("blanks are part of the name")
            << QStringList{" GetWeight", "GetWeight "} << "" << QStringList();
        QTest::newRow("longer name") << QStringList{"GetTrafficStateX"} << "" << QStringList();
        QTest::newRow("empty name") << QStringList{"=GetWeight"} << "" << QStringList();
        QTest::newRow("empty entries around")
            << QStringList{"", "GetWeight", ""} << "12,5" << QStringList{"weight"};
        QTest::newRow("GetTrafficState")
            << QStringList{"GetTrafficState"} << "0000" << QStringList{"state"};
        QTest::newRow("last match wins: state") << QStringList{"GetWeight", "GetTrafficState"}
                                                << "0000" << QStringList{"weight", "state"};
        // The unknown entry at the end leaves the weight answer in place, as only a match replaces
        // it.
        QTest::newRow("last match wins: weight")
            << QStringList{"GetTrafficState", "GetWeight", "nothing"} << "12,5"
            << QStringList{"state", "weight"};
        QTest::newRow("SetTrafficState=0101")
            << QStringList{"SetTrafficState=0101"} << "Success" << QStringList{"set:0101"};
        QTest::newRow("empty value")
            << QStringList{"SetTrafficState="} << "Success" << QStringList{"set:"};
        QTest::newRow("bare key") << QStringList{"SetTrafficState"} << "Success"
                                  << QStringList{"set:"};
        // A match needs the exact spelling, but the value is looked up without regard to letter
        // case. The bare key has no value of its own, so 0011 comes from the third entry, which
        // causes no second call itself.
        QTest::newRow("bare key takes a later entry's value")
            << QStringList{"SetTrafficState", "x=1", "SETTRAFFICSTATE=0011"} << "Success"
            << QStringList{"set:0011"};
        QTest::newRow("set then read answers the new state")
            << QStringList{"SetTrafficState=0101", "GetTrafficState"} << "0101"
            << QStringList{"set:0101", "state"};
        // Both entries match and each runs the action, but the value comes from the first entry of
        // that name both times, so 0000 is never set.
        QTest::newRow("second set repeats the first value")
            << QStringList{"SetTrafficState=1111", "SetTrafficState=0000"} << "Success"
            << QStringList{"set:1111", "set:1111"};
        QTest::newRow("lower-case entry gives the value, not a match")
            << QStringList{"settrafficstate=1111", "SetTrafficState=0000"} << "Success"
            << QStringList{"set:1111"};
        QTest::newRow("value keeps everything after the first equals sign")
            << QStringList{"SetTrafficState=01=1"} << "Success" << QStringList{"set:01=1"};
        QTest::newRow("value from an entry with another name prefix only")
            << QStringList{"SetTrafficStateX=1111", "SetTrafficState"} << "Success"
            << QStringList{"set:"};
    }

    void answer() {
        QFETCH(QStringList, params);
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        Recorder r;
        // The parentheses around KeyAnswer keep the comma inside its braces from splitting the
        // macro's arguments.
        QCOMPARE(answerHttpKeys(params, r.actions()), (KeyAnswer{200, answer}));
        QCOMPARE(r.calls, calls);
    }

    // A refusal ends the matching and is the answer; what ran before it stays done.
    void refusalEndsTheRequest() {
        Recorder r;
        HttpKeyActions a = r.actions();
        a.setTraffic = [&r](QStringView value) {
            r.calls << "set:" + value.toString();
            return KeyAnswer{503, QStringLiteral("Port not connected")};
        };
        QCOMPARE(answerHttpKeys({"GetWeight", "SetTrafficState=1000", "GetTrafficState"}, a),
                 (KeyAnswer{503, QStringLiteral("Port not connected")}));
        QCOMPARE(r.calls, QStringList({"weight", "set:1000"}));

        // GetTrafficState now stands on both sides of the refusing key; a single "state" in the
        // log shows that matching stopped at the 503.
        a.weight = [&r] {
            r.calls << "stale";
            return KeyAnswer{503, QStringLiteral("No current weight: port not open")};
        };
        r.calls.clear();
        QCOMPARE(answerHttpKeys({"GetTrafficState", "GetWeight", "GetTrafficState"}, a).status,
                 503);
        QCOMPARE(r.calls, QStringList({"state", "stale"}));
    }

    // A failing action ends the matching; what ran before it stays done.
    void failureEndsTheRequest() {
        Recorder r;
        HttpKeyActions a = r.actions();
        a.setTraffic = [&r](QStringView value) {
            r.calls << "set:" + value.toString();
            // The return after the throw is never reached. It gives the lambda its KeyAnswer
            // return type, which would otherwise be deduced as void.
            throw StationError("Cannot open file to-right-arrow-red.bmp");
            return KeyAnswer{};
        };
        try {
            answerHttpKeys({"GetWeight", "SetTrafficState=1000", "GetTrafficState"}, a);
            // QFAIL leaves the test function, so the check of the calls below runs only after the
            // exception was caught.
            QFAIL("the failure did not propagate");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), QString("Cannot open file to-right-arrow-red.bmp"));
        }
        QCOMPARE(r.calls, QStringList({"weight", "set:1000"}));
    }
};

QTEST_APPLESS_MAIN(HttpKeysTest)
#include "tst_httpkeys.moc"
