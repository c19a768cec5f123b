// The occupied platform: no entry light turns green while the weight is at or above
// OccupiedAbove or not current.

#include "core/PlatformOccupied.h"
#include "core/PlatformPosition.h"

#include <QtTest>

#include <optional>

using namespace kelvarin;

namespace {

// Four digits, one per light from the first to the fourth, where 1 is green and 0 is red. The rows
// below read them by position against the EntryLights mask.
TrafficLightState lights(const char* state) {
    TrafficLightState s;
    s.setFromStateString(QString::fromLatin1(state));
    return s;
}

} // namespace

// Two rules are tested as plain functions, with weights, beams and lights passed in as values.
// Rows are held in QtTest columns of simple types, so the test bodies translate NaN and -1 into
// empty optionals before calling the rule.
class PlatformOccupiedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row describes a change of lights, not a state: refused depends on which digits go from 0
    // in "from" to 1 in "to", and on whether the mask counts those lights as entry lights.
    void rule_data() {
        QTest::addColumn<QString>("occupiedAbove");
        QTest::addColumn<QString>("entryLights");
        QTest::addColumn<double>("weight"); // NaN: not current
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("refused");

        // Stands for a missing weight, since a double column cannot hold an empty optional.
        const double none = qQNaN();
        QTest::newRow("off: empty") << ""
                                    << "1000" << 30.0 << "0000"
                                    << "1000" << false;
        QTest::newRow("off: no current weight either") << ""
                                                       << "" << none << "0000"
                                                       << "1111" << false;
        QTest::newRow("below the limit") << "20"
                                         << "1000" << 19.99 << "0000"
                                         << "1000" << false;
        // The limit itself already counts as occupied: 20.0 is refused where 19.99 above passes.
        QTest::newRow("at the limit") << "20"
                                      << "1000" << 20.0 << "0000"
                                      << "1000" << true;
        QTest::newRow("above the limit") << "20"
                                         << "1000" << 35.5 << "0000"
                                         << "1000" << true;
        QTest::newRow("not current") << "20"
                                     << "1000" << none << "0000"
                                     << "1000" << true;
        QTest::newRow("comma as decimal sign") << "0,5"
                                               << "1000" << 0.5 << "0000"
                                               << "1000" << true;
        QTest::newRow("an exit light may turn green") << "20"
                                                      << "1000" << 35.5 << "0000"
                                                      << "0100" << false;
        // The first light is an entry light but was green before, so the change does not turn it
        // green. Only the second light turns, and the mask 1000 does not list it.
        QTest::newRow("entry light stays green") << "20"
                                                 << "1000" << 35.5 << "1000"
                                                 << "1100" << false;
        QTest::newRow("entry light turns red") << "20"
                                               << "1000" << 35.5 << "1000"
                                               << "0000" << false;
        // One entry light among those turning green refuses the whole change: the fourth is listed
        // in 0001, and the second, an exit light, is refused along with it.
        QTest::newRow("entry and exit together") << "20"
                                                 << "0001" << 35.5 << "0000"
                                                 << "0101" << true;
        // The first light is already green and does not count, but the fourth goes from 0 to 1 and
        // is listed in 1001.
        QTest::newRow("second entry light of two") << "20"
                                                   << "1001" << 35.5 << "1000"
                                                   << "1001" << true;
        QTest::newRow("no entry lights listed") << "20"
                                                << "0000" << 35.5 << "0000"
                                                << "1111" << false;
        QTest::newRow("entry lights absent: all four") << "20"
                                                       << "" << 35.5 << "0000"
                                                       << "0010" << true;
        // An unreadable limit must not switch the rule off or be read as 20: at a weight of -3.0 a
        // limit of 20 would let the change through, so the refusal shows that no number was taken
        // from the text.
        QTest::newRow("bad limit: occupied at every weight") << "20 t"
                                                             << "1000" << -3.0 << "0000"
                                                             << "1000" << true;
        // A mask of two digits is not used in part. The fourth light, which it does not reach, is
        // refused too.
        QTest::newRow("bad mask: every light an entry light") << "20"
                                                              << "12" << 35.5 << "0000"
                                                              << "0001" << true;
    }

    void rule() {
        QFETCH(QString, occupiedAbove);
        QFETCH(QString, entryLights);
        QFETCH(double, weight);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, refused);
        const OccupiedRuleRead read = readOccupiedRule(occupiedAbove, entryLights);
        const std::optional<double> current =
            qIsNaN(weight) ? std::nullopt : std::optional<double>(weight);
        // The rule is used even when reading the settings gave an error, because the strict
        // fallback is carried in read.rule itself.
        QCOMPARE(platformOccupiedRefuses(read.rule, current, lights(qPrintable(from)),
                                         lights(qPrintable(to))),
                 refused);
    }

    // Positioned: on the platform, heavy enough to occupy it, and clear of both beams.
    void positioned_data() {
        QTest::addColumn<int>("beams");            // -1: not known; else bit 0 entry, bit 1 exit
        QTest::addColumn<double>("weight");        // NaN: not current
        QTest::addColumn<double>("occupiedAbove"); // NaN: the rule off
        QTest::addColumn<int>("expected");         // -1: null
        const double none = qQNaN();
        // Unknown beams give null, not false, even with a weight far above the limit: the answer
        // is unknown rather than no.
        QTest::newRow("beams not known") << -1 << 500.0 << 20.0 << -1;
        QTest::newRow("on, beams clear") << 0 << 500.0 << 20.0 << 1;
        QTest::newRow("at the limit") << 0 << 20.0 << 20.0 << 1;
        QTest::newRow("entry beam broken") << 1 << 500.0 << 20.0 << 0;
        QTest::newRow("exit beam broken") << 2 << 500.0 << 20.0 << 0;
        QTest::newRow("both broken") << 3 << 500.0 << 20.0 << 0;
        QTest::newRow("empty platform") << 0 << 3.0 << 20.0 << 0;
        // A missing weight differs from missing beams: the answer here is a definite false.
        QTest::newRow("no current weight") << 0 << none << 20.0 << 0;
        // Without a limit a weight above zero is enough, so 0.5 counts and 0.0 in the next row
        // does not.
        QTest::newRow("rule off: any weight") << 0 << 0.5 << none << 1;
        QTest::newRow("rule off: nothing") << 0 << 0.0 << none << 0;
    }

    void positioned() {
        QFETCH(int, beams);
        QFETCH(double, weight);
        QFETCH(double, occupiedAbove);
        QFETCH(int, expected);
        // Splits the bits into the entry beam first and the exit beam second; 3 gives both broken.
        // The sign is tested before the bits, since -1 has both of them set.
        const auto known = beams < 0
                               ? std::nullopt
                               : std::optional<BeamStates>({bool(beams & 1), bool(beams & 2)});
        const auto optional = [](double v) {
            return qIsNaN(v) ? std::nullopt : std::optional<double>(v);
        };
        const std::optional<bool> got =
            platformPositioned(known, optional(weight), optional(occupiedAbove));
        // Folds the three results into one int: null is -1, false is 0 and true is 1, so a null
        // can never pass for a false.
        QCOMPARE(got ? int(*got) : -1, expected);
    }

    void unreadableValuesSayWhy() {
        QVERIFY(readOccupiedRule(u"20", u"1000").error.isEmpty());
        QVERIFY(readOccupiedRule(u"", u"").error.isEmpty());
        // The texts are compared whole because they tell the operator both which setting is
        // unreadable and which strict fallback is now in force.
        QCOMPARE(readOccupiedRule(u"heavy", u"").error,
                 QStringLiteral("[Safety] OccupiedAbove is not a weight: the platform counts as "
                                "occupied at every weight"));
        QCOMPARE(readOccupiedRule(u"", u"1,2").error,
                 QStringLiteral("[Safety] EntryLights is not four digits 0 or 1: every light "
                                "counts as an entry light"));
    }
};

QTEST_APPLESS_MAIN(PlatformOccupiedTest)
#include "tst_platformoccupied.moc"
