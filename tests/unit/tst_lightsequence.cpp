// The automatic light sequence as a pure state machine: a table of what is seen and the
// phase it leads to, and the plans the interlocks refuse.

#include "core/LightSequence.h"

#include <QtTest>

using namespace kelvarin;

namespace {

// The plan that transitions and phaseLights share: empty below 50, occupied from 200,
// ExclusiveGreen on, and the remaining texts left blank for their defaults. These settings must
// stay acceptable, because the plan is taken out of its optional without a check.
SequencePlan plan() {
    SequenceTexts texts;
    texts.emptyBelow = QStringLiteral("50");
    OccupiedRule rule;
    rule.occupiedAbove = 200;
    rule.entryMask = 0b0001;
    return *readSequenceSettings(texts, rule, true).plan;
}

} // namespace

// Lets a test table carry the phase in a column and QFETCH take it out again. The macro has to
// stand outside any namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(SequencePhase)

class LightSequenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is one step of the machine: the phase before, what is seen, and the phase after.
    // Weights are chosen around the shared plan's limits, so 10 counts as empty, 120 lies between
    // 50 and 200, and 9000 is a truck.
    void transitions_data() {
        QTest::addColumn<SequencePhase>("from");
        QTest::addColumn<double>("weight"); // NaN: not current
        QTest::addColumn<int>("beams");     // -2: no sensors, -1: lost, else bit 0 entry, 1 exit
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<SequencePhase>("to");
        using P = SequencePhase;
        // A double column can't hold a missing value, so NaN marks it and transitions turns it
        // into an empty optional.
        const double stale = qQNaN();
        const auto row = [](const char* name, P from, double w, int beams, bool reachable,
                            bool registered, P to) {
            QTest::newRow(name) << from << w << beams << reachable << registered << to;
        };
        row("idle stays while empty", P::Idle, 0, 0, true, false, P::Idle);
        row("idle: a truck over the entry beam, not yet heavy", P::Idle, 120, 1, true, false,
            P::Idle);
        // Exactly 200 already counts as occupied, so the limit itself belongs to the upper side.
        row("idle to occupied at the limit", P::Idle, 200, 1, true, false, P::Occupied);
        row("occupied holds while weighing", P::Occupied, 15000, 0, true, false, P::Occupied);
        row("occupied to done on registration", P::Occupied, 15000, 0, true, true, P::Done);
        // Leaving without a registration goes straight back to Idle and skips Done.
        row("occupied: backed off unweighed", P::Occupied, 10, 0, true, false, P::Idle);
        // The same light weight as the row above, but the broken entry beam shows something is
        // still there, so the phase holds.
        row("occupied: light, but a beam still broken", P::Occupied, 10, 1, true, false,
            P::Occupied);
        row("done holds while driving off", P::Done, 9000, 2, true, false, P::Done);
        row("done: weight gone, exit beam still broken", P::Done, 0, 2, true, false, P::Done);
        // 120 is neither under 50 nor at 200. The gap keeps a swaying weight from flipping the
        // phase back and forth.
        row("done: between the two weights", P::Done, 120, 0, true, false, P::Done);
        row("done to idle once empty and clear", P::Done, 0, 0, true, false, P::Idle);
        // With no sensors fitted, the weight alone decides that the platform is empty.
        row("done to idle without sensors", P::Done, 0, -2, true, false, P::Idle);
        row("idle without sensors to occupied", P::Idle, 500, -2, true, false, P::Occupied);
        row("weight stale: fault", P::Occupied, stale, 0, true, false, P::Fault);
        row("inputs lost: fault", P::Idle, 0, -1, true, false, P::Fault);
        row("lights unreachable: fault", P::Done, 9000, 0, false, false, P::Fault);
        // Lost inputs outrank a registration that arrives at the same moment.
        row("registration while lost is no done", P::Occupied, 9000, -1, true, true, P::Fault);
        row("fault holds while not seen", P::Fault, stale, 0, true, false, P::Fault);
        row("fault to idle once seen empty", P::Fault, 0, 0, true, false, P::Idle);
        // A current weight of 9000 with working inputs moves the phase from Fault to Occupied, so
        // the lights remain at 0000.
        row("fault: a truck on the platform holds it", P::Fault, 9000, 0, true, false, P::Occupied);
        // Even a registration seen now leads to Occupied first; Done is reached from there.
        row("fault: never to done", P::Fault, 9000, 0, true, true, P::Occupied);
        // Fault ends on a clear sight of either state. Here the weight says empty and the beam
        // says otherwise, so it stays.
        row("fault: light but a beam broken stays", P::Fault, 10, 1, true, false, P::Fault);
        row("fault: between the weights stays", P::Fault, 120, 0, true, false, P::Fault);
    }

    void transitions() {
        QFETCH(SequencePhase, from);
        QFETCH(double, weight);
        QFETCH(int, beams);
        QFETCH(bool, reachable);
        QFETCH(bool, registered);
        QFETCH(SequencePhase, to);
        SequenceSeen seen;
        seen.lightsReachable = reachable;
        seen.weight = qIsNaN(weight) ? std::nullopt : std::optional(weight);
        // At -1 the sensors stay marked as fitted while the beams are left unset, which is how
        // lost inputs look to nextPhase. At -2 they are marked as not fitted.
        seen.sensors = beams != -2;
        // Bit 0 is the entry beam and bit 1 the exit beam, so 2 becomes entry clear, exit broken.
        if (beams >= 0)
            seen.beams = BeamStates{bool(beams & 1), bool(beams & 2)};
        seen.registered = registered;
        // Comparing names instead of enum values makes a failure print readable phases.
        QCOMPARE(sequencePhaseName(nextPhase(from, seen, plan())), sequencePhaseName(to));
    }

    // The light texts are blank in the shared plan, so these are the defaults. A 1 is a green
    // light: Idle opens the first, Done the third, and Occupied and Fault show no green at all.
    void phaseLights() {
        const SequencePlan p = plan();
        QCOMPARE(p.lightsOf(SequencePhase::Idle).toStateString(), QStringLiteral("1000"));
        QCOMPARE(p.lightsOf(SequencePhase::Occupied).toStateString(), QStringLiteral("0000"));
        QCOMPARE(p.lightsOf(SequencePhase::Done).toStateString(), QStringLiteral("0010"));
        QCOMPARE(p.lightsOf(SequencePhase::Fault).toStateString(), QStringLiteral("0000"));
    }

    void refusedPlans_data() {
        QTest::addColumn<QString>("occupiedAbove"); // empty: the rule off
        QTest::addColumn<QString>("entryLights");
        QTest::addColumn<bool>("exclusiveGreen");
        QTest::addColumn<QStringList>("texts"); // mode, emptyBelow, idle, occupied, done, reg
        QTest::addColumn<QString>("reason");    // empty: accepted
        // Mode auto with everything else blank, so a row built on it tests the defaults against
        // the safety rule.
        const QStringList plain{"auto", "", "", "", "", ""};
        QTest::newRow("defaults") << "200"
                                  << "1000" << true << plain << "";
        QTest::newRow("no occupied rule") << ""
                                          << "1000" << false << plain
                                          << "needs [Safety] "
                                             "OccupiedAbove";
        // The entry light is the first one, and 1010 sets it together with the third. That would
        // invite a second truck while the first is still on the platform.
        QTest::newRow("done opens the entry")
            << "200"
            << "1000" << false << QStringList{"auto", "", "", "", "1010", ""}
            << "[Sequence] DoneLights 1010 turns an entry light green on an occupied platform";
        // The entry light is moved to the second place here. Idle may turn it green, but Occupied
        // may not.
        QTest::newRow("occupied opens the entry")
            << "200"
            << "0100" << false << QStringList{"auto", "", "0100", "0100", "", ""}
            << "[Sequence] OccupiedLights 0100 turns an entry light";
        // Idle may open the entry, so 1100 is refused purely for its second green; the next row
        // accepts it with the flag off.
        QTest::newRow("two greens with ExclusiveGreen")
            << "200"
            << "1000" << true << QStringList{"auto", "", "1100", "", "", ""}
            << "[Sequence] IdleLights 1100: two greens";
        QTest::newRow("two greens allowed without it")
            << "200"
            << "1000" << false << QStringList{"auto", "", "1100", "", "", ""} << "";
        // 300 lies above the occupied limit of 200, so one weight could count as both empty and
        // occupied.
        QTest::newRow("empty above occupied")
            << "200"
            << "1000" << false << QStringList{"auto", "300", "", "", "", ""}
            << "[Sequence] EmptyBelow \"300\"";
        QTest::newRow("unknown mode")
            << "200"
            << "1000" << false << QStringList{"always", "", "", "", "", ""}
            << "[Sequence] Mode \"always\": one of auto, off";
        QTest::newRow("bad lights") << "200"
                                    << "1000" << false << QStringList{"auto", "", "12", "", "", ""}
                                    << "[Sequence] IdleLights \"12\"";
        QTest::newRow("bad flag") << "200"
                                  << "1000" << false << QStringList{"auto", "", "", "", "", "yes"}
                                  << "[Sequence] AutoRegister \"yes\"";
    }

    void refusedPlans() {
        QFETCH(QString, occupiedAbove);
        QFETCH(QString, entryLights);
        QFETCH(bool, exclusiveGreen);
        QFETCH(QStringList, texts);
        QFETCH(QString, reason);
        // The texts fill the struct by position, so a row must list six of them in the order given
        // at the column.
        const SequenceTexts t{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
        const SequenceSettings read = readSequenceSettings(
            t, readOccupiedRule(occupiedAbove, entryLights).rule, exclusiveGreen);
        if (reason.isEmpty()) {
            QVERIFY2(read.plan.has_value(), qPrintable(read.error));
            // Accepted rows all use mode auto, so the sequence must also be switched on from the
            // start.
            QVERIFY(read.autoAtStart);
        } else {
            QVERIFY(!read.plan);
            // Looks for the reason anywhere in the error, so rows can give just the telling part
            // of a message.
            QVERIFY2(read.error.contains(reason), qPrintable(read.error));
        }
    }
};

// Runs without an application object, since the sequence and its readers need no event loop.
QTEST_APPLESS_MAIN(LightSequenceTest)
#include "tst_lightsequence.moc"
