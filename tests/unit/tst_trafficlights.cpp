/*
 * Checks a state of four red/green lights and the packet that carries it. A state is written as
 * four characters, light 1 first and 1 for green; stateOf builds one from such text, and
 * toStateString gives the text back for comparison. LightMask turns the state into a number with
 * light 1 in the lowest bit, and lightStateCommand frames that number. Qt Test feeds each function
 * that has a _data partner one row at a time, and flagsConsistent guards the separate red and
 * green flags after changes.
 */
#include "core/TrafficLights.h"
#include "protocol/Packet.h"
#include "support/Hex.h"

#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::spaced;

namespace {

// The result of setFromStateString is dropped, and a refused text leaves the state as it was, here
// all red. Pass only four characters of 0 and 1, or a mistyped row silently tests all red.
TrafficLightState stateOf(const QString& lights) {
    TrafficLightState s;
    s.setFromStateString(lights);
    return s;
}

// Exactly one flag of every light is 1.
bool flagsConsistent(const TrafficLightState& s) {
    for (int n = 1; n <= 4; ++n) {
        // The flags are added as numbers: a sum of 0 is a light with no colour and 2 is one with
        // both, so only 1 passes.
        if (s.light(n).RedOn + s.light(n).GreenOn != 1)
            return false;
    }
    return true;
}

} // namespace

class TrafficLightsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAllRed() {
        const TrafficLightState s;
        QCOMPARE(s.toStateString(), QString("0000"));
        QCOMPARE(LightMask(s), 0);
        QVERIFY(flagsConsistent(s));
    }

    void setSingleLights() {
        TrafficLightState s;
        s.setGreen(2);
        s.setGreen(4);
        QCOMPARE(s.toStateString(), QString("0101"));
        QVERIFY(s.isGreen(2) && !s.isRed(2));
        s.setRed(4);
        s.setRed(1); // already red: unchanged
        QCOMPARE(s.toStateString(), QString("0100"));
        s.setGreen(1);
        s.setGreen(3);
        // Lights 1, 2 and 3 are green by now (1110), so the call has several lights to turn at
        // once.
        s.setAllRed();
        QCOMPARE(s, TrafficLightState());
        QVERIFY(flagsConsistent(s));
    }

    // In these packets byte 5 is the mask and byte 8 is the xor of the eight bytes before it. For
    // all red, FF^3F^20^58^01^00^3F^3F gives B9. A new row needs both bytes changed together.
    void command_data() {
        QTest::addColumn<QString>("lights");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QByteArray>("packet");
        QTest::newRow("all red") << "0000" << 0 << hex("FF 3F 20 58 01 00 3F 3F B9 03");
        QTest::newRow("light 1") << "1000" << 1 << hex("FF 3F 20 58 01 01 3F 3F B8 03");
        QTest::newRow("lights 1 and 2") << "1100" << 3 << hex("FF 3F 20 58 01 03 3F 3F BA 03");
        QTest::newRow("lights 1 to 3") << "1110" << 7 << hex("FF 3F 20 58 01 07 3F 3F BE 03");
        // An uneven pattern catches a reversed bit order: lights 2 and 4 are bits 1 and 3, so the
        // mask is 2 + 8 = 10, where reading the text as a binary number would give 5.
        QTest::newRow("0101") << "0101" << 10 << hex("FF 3F 20 58 01 0A 3F 3F B3 03");
        QTest::newRow("light 4") << "0001" << 8 << hex("FF 3F 20 58 01 08 3F 3F B1 03");
        QTest::newRow("all green") << "1111" << 15 << hex("FF 3F 20 58 01 0F 3F 3F B6 03");
    }

    void command() {
        QFETCH(QString, lights);
        QFETCH(int, mask);
        QFETCH(QByteArray, packet);
        QCOMPARE(LightMask(stateOf(lights)), mask);
        QCOMPARE(spaced(lightStateCommand(mask)), spaced(packet));
    }

    // The check byte is B9 xor the mask, and no state command needs an escape.
    void everyMaskFrames() {
        for (int mask = 0; mask < 16; ++mask) {
            const QByteArray p = lightStateCommand(mask);
            QCOMPARE(p.size(), 10);
            // The casts matter where char is signed: a byte such as B9 would otherwise turn into a
            // negative int and differ from the expected value.
            QCOMPARE(std::uint8_t(p[5]), std::uint8_t(mask));
            QCOMPARE(std::uint8_t(p[8]), std::uint8_t(0xB9 ^ mask));
            QVERIFY(!p.contains(PacketEscapedByte));
        }
    }

    void fromStateString_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("lights"); // empty: refused, nothing changes
        QTest::newRow("0101") << "0101"
                              << "0101";
        QTest::newRow("all green") << "1111"
                                   << "1111";
        // An empty value is accepted and means all red, so its expected column holds 0000; an
        // empty expected column would mean refused.
        QTest::newRow("empty means all red") << ""
                                             << "0000";
        QTest::newRow("one character") << "1"
                                       << "";
        QTest::newRow("three characters") << "010"
                                          << "";
        QTest::newRow("five characters") << "00001"
                                         << "";
        QTest::newRow("other characters") << "x0y0"
                                          << "";
        QTest::newRow("blank is not 0") << " 000"
                                        << "";
        QTest::newRow("2 is not 1") << "0200"
                                    << "";
        // U+FF10 is a decimal digit to Unicode, so a parser asking for a character's digit value
        // would take it as 0. Only the ASCII characters count.
        QTest::newRow("full-width zero is not 0") << QString(QChar(0xFF10)) + "000"
                                                  << "";
    }

    void fromStateString() {
        QFETCH(QString, value);
        QFETCH(QString, lights);
        TrafficLightState s;
        // The start is 1010, neither all red nor any accepted row's result, so a refused text that
        // cleared or partly wrote the state shows up.
        s.setGreen(1);
        s.setGreen(3);
        QCOMPARE(s.setFromStateString(value), !lights.isEmpty());
        QCOMPARE(s.toStateString(), lights.isEmpty() ? QStringLiteral("1010") : lights);
        QCOMPARE(s.greenCount(), int(s.toStateString().count(QLatin1Char('1'))));
        QVERIFY(flagsConsistent(s));
    }

    // A red light that is toggled becomes the only green one, and a green light that is toggled
    // turns every light red, whatever the others showed. So 1011 with light 2 gives 0100, and 1111
    // with light 2 gives 0000, not 1011.
    void toggle_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("light");
        QTest::addColumn<QString>("after");
        QTest::newRow("red light 1 gets the way") << "0000" << 1 << "1000";
        QTest::newRow("green light 1 stops all") << "1000" << 1 << "0000";
        QTest::newRow("red light 2 alone, others stopped") << "1011" << 2 << "0100";
        QTest::newRow("green light 2, others green too") << "1111" << 2 << "0000";
        QTest::newRow("green light 3 among reds") << "0010" << 3 << "0000";
        QTest::newRow("red light 4") << "1110" << 4 << "0001";
    }

    void toggle() {
        QFETCH(QString, before);
        QFETCH(int, light);
        QFETCH(QString, after);
        TrafficLightState s = stateOf(before);
        s.toggle(light);
        QCOMPARE(s.toStateString(), after);
        QVERIFY(flagsConsistent(s));
    }
};

QTEST_APPLESS_MAIN(TrafficLightsTest)
#include "tst_trafficlights.moc"
