/*
 * Pins the byte form of outgoing packets and the ways bytes become text. Fixed rows compare
 * CreatePacket with whole expected frames: FF, the address plus hex 20, a 20, the command, the
 * data, a check byte and 03. A generated run then undoes the escaping and tests the same layout on
 * random input. The remaining slots cover packetHexLine, the printed form, and the pair
 * packetToText and textToPacket, which keep one character per byte. The slots share no state, so
 * their order does not matter.
 */
#include "protocol/Packet.h"
#include "support/Hex.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::spaced;

class PacketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createPacket_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("expected");

        // Builds the data from character codes rather than a literal, because rows need 00 inside
        // the text, where a conversion from a C string would stop.
        auto bytes = [](std::initializer_list<char16_t> codes) {
            QString s;
            for (char16_t c : codes)
                s.append(QChar(c));
            return s;
        };
        QTest::newRow("weight query 1") << 1 << 0x2E << QString() << hex("FF 21 20 2E D0 03");
        QTest::newRow("weight query 2") << 2 << 0x2E << QString() << hex("FF 22 20 2E D3 03");
        QTest::newRow("weight query 31") << 31 << 0x2E << QString() << hex("FF 3F 20 2E CE 03");
        QTest::newRow("point position 1")
            << 1 << 0x2E << bytes({0x20}) << hex("FF 21 20 2E 20 F0 03");
        // Address 14 is sent as 2E, and FF ^ 2E ^ 20 ^ 2E ^ 20 = FF: a check byte equal to the
        // start byte goes out as it is, without a fill byte.
        QTest::newRow("point position 14, check byte FF")
            << 14 << 0x2E << bytes({0x20}) << hex("FF 2E 20 2E 20 FF 03");
        QTest::newRow("device type 1") << 1 << 0x49 << QString() << hex("FF 21 20 49 B7 03");
        QTest::newRow("lights all red") << 31 << 0x58 << bytes({0x01, 0x00, 0x3F, 0x3F})
                                        << hex("FF 3F 20 58 01 00 3F 3F B9 03");
        QTest::newRow("lights 1 and 2 green, data 03")
            << 31 << 0x58 << bytes({0x01, 0x03, 0x3F, 0x3F})
            << hex("FF 3F 20 58 01 03 3F 3F BA 03");
        QTest::newRow("lights 0101") << 31 << 0x58 << bytes({0x01, 0x0A, 0x3F, 0x3F})
                                     << hex("FF 3F 20 58 01 0A 3F 3F B3 03");
        QTest::newRow("data byte 10 escaped")
            << 1 << 0x2E << bytes({0x10}) << hex("FF 21 20 2E 10 EF C0 03");
        // Only the low byte of a character is sent, so 0410 becomes 10 and is escaped like a plain
        // 10. The fill EF stays out of the check byte: D0 ^ 10 = C0.
        QTest::newRow("U+0410 gives 10, escaped")
            << 1 << 0x2E << bytes({0x0410}) << hex("FF 21 20 2E 10 EF C0 03");
        // FF ^ 21 ^ 20 ^ 2E = D0, so data C0 gives the check byte 10
        QTest::newRow("check byte 10 escaped")
            << 1 << 0x2E << bytes({0xC0}) << hex("FF 21 20 2E C0 10 EF 03");
        QTest::newRow("data FF and 03 unchanged")
            << 1 << 0x2E << bytes({0xFF, 0x03}) << hex("FF 21 20 2E FF 03 2C 03");
        // The address sum is cut to eight bits: E0 + 20 = 100, sent as 00.
        QTest::newRow("address E0 wraps to 00")
            << 0xE0 << 0x2E << QString() << hex("FF 00 20 2E F1 03");
        QTest::newRow("address DF wraps to FF")
            << 0xDF << 0x2E << QString() << hex("FF FF 20 2E 0E 03");
        QTest::newRow("address F0 gives escaped 10")
            << 0xF0 << 0x2E << QString() << hex("FF 10 EF 20 2E E1 03");
    }

    void createPacket() {
        QFETCH(int, address);
        QFETCH(int, command);
        QFETCH(QString, data);
        QFETCH(QByteArray, expected);
        const QByteArray packet = CreatePacket(std::uint8_t(address), std::uint8_t(command), data);
        QCOMPARE(spaced(packet), spaced(expected));
    }

    void manyDataBytesAreFramedWhole() {
        QString data;
        // The codes run from 40 to 6F and the check byte comes to A6, so nothing is escaped and
        // the size is exactly the data plus six. A length of 300 would show a count kept in one
        // byte.
        for (int i = 0; i < 300; ++i)
            data.append(QChar(char16_t(0x40 + i % 0x30)));
        const QByteArray packet = CreatePacket(1, 0x58, data);
        QCOMPARE(packet.size(), 300 + 6);
        QCOMPARE(packet.mid(4, 300), textToPacket(data));
        QCOMPARE(packet.back(), PacketEndByte);
    }

    // Over generated frames: removing each 0xEF after a 0x10 gives back the frame, whose
    // bytes from the start through the check byte XOR to zero.
    void checkByteCancelsFrame() {
        // The fixed seed makes each run generate the same frames, so a failing round can be
        // repeated.
        QRandomGenerator random(20261215);
        for (int round = 0; round < 5000; ++round) {
            const auto address = std::uint8_t(random.bounded(256));
            const auto command = std::uint8_t(random.bounded(256));
            QString data;
            const int n = random.bounded(70);
            for (int i = 0; i < n; ++i)
                data.append(QChar(char16_t(random.bounded(0x10000))));

            const QByteArray packet = CreatePacket(address, command, data);
            QByteArray frame;
            for (qsizetype i = 0; i < packet.size(); ++i) {
                frame.append(packet[i]);
                // Skips the fill byte after checking that it is there; a 10 at the very end of the
                // packet would fail first.
                if (packet[i] == PacketEscapedByte) {
                    QVERIFY(i + 1 < packet.size());
                    QCOMPARE(packet[i + 1], PacketEscapeFill);
                    ++i;
                }
            }
            QCOMPARE(frame.size(), n + 6);
            QCOMPARE(frame.front(), PacketStartByte);
            QCOMPARE(frame.back(), PacketEndByte);
            QCOMPARE(std::uint8_t(frame[1]), std::uint8_t(address + 0x20));
            std::uint8_t crc = 0;
            // Stops before the end byte 03, which the check byte does not cover. Including the
            // check byte itself brings the XOR to zero.
            for (qsizetype i = 0; i < frame.size() - 1; ++i)
                crc = GetCRC(crc, std::uint8_t(frame[i]));
            QCOMPARE(crc, std::uint8_t(0));
        }
    }

    void hexLine_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("device type") << hex("FF 21 20 49 B7 03") << "FF 21 20 49 B7 03 ";
        QTest::newRow("escape shown as sent")
            << hex("FF 21 20 2E 10 EF C0 03") << "FF 21 20 2E 10 EF C0 03 ";
        // Each byte prints as two upper-case digits, with leading zeros kept, and a space that
        // also follows the last one.
        QTest::newRow("low digits") << hex("00 0A 9F") << "00 0A 9F ";
    }

    void hexLine() {
        QFETCH(QByteArray, packet);
        QFETCH(QString, line);
        QCOMPARE(packetHexLine(packet), line);
    }

    void textFormRoundTrips() {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const QString text = packetToText(all);
        QCOMPARE(text.size(), 256);
        // A signed char widened carelessly would turn FF into FFFF; the character must be 00FF.
        QCOMPARE(text.at(0xFF).unicode(), char16_t(0xFF));
        QCOMPARE(textToPacket(text), all);
        QCOMPARE(textToPacket(QStringLiteral("AB\u0416")), hex("41 42 16"));
    }
};

QTEST_APPLESS_MAIN(PacketTest)
#include "tst_packet.moc"
