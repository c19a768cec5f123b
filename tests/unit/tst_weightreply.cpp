/*
 * Checks how a weight reply is decoded. unescapeReply first drops the fill byte EF that follows a
 * 10, then readWeightReply takes the fields from fixed offsets in the plain bytes and refuses a
 * block with fewer than 14 of them. The rows give blocks as hex text, with escapes placed before,
 * inside and after the fields, because each one shifts the raw bytes behind it.
 */
#include "protocol/WeightReply.h"
#include "support/Hex.h"

#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::spaced;

class WeightReplyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unescape_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("nothing to undo") << hex("FF 21 20 2E 03") << hex("FF 21 20 2E 03");
        QTest::newRow("fill dropped") << hex("01 10 EF 02") << hex("01 10 02");
        QTest::newRow("EF without 10 kept") << hex("01 EF 02") << hex("01 EF 02");
        QTest::newRow("10 without fill kept") << hex("10 02") << hex("10 02");
        QTest::newRow("10 at the end") << hex("01 10") << hex("01 10");
        QTest::newRow("two escapes") << hex("10 EF 10 EF") << hex("10 10");
        // The first 10 is followed by another 10, not by EF, so it stays as it is; the second one
        // loses its fill.
        QTest::newRow("10 10 EF") << hex("10 10 EF") << hex("10 10");
        // The second EF stays although it follows the 10 once the first is gone: the output is not
        // scanned again, so one 10 takes away one EF at most.
        QTest::newRow("only one fill dropped") << hex("10 EF EF") << hex("10 EF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void unescape() {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, plain);
        QCOMPARE(spaced(unescapeReply(block)), spaced(plain));
    }

    // After unescaping, bytes 8 and 9 are the weight in hundredths, 10 and 11 the ADC code, 12 and
    // 13 the gross value, each high byte first. In the first row 04 D2 is 1234, so 12.34; 00 10 is
    // 16 once EF is dropped; 01 F4 is 500.
    void read_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("adc");
        QTest::addColumn<int>("gross");
        QTest::addColumn<double>("weight");

        // Offsets 0-7: FF, address, 20, 2E, four bytes the decoding does not read.
        QTest::newRow("12.34") << hex("FF 21 20 2E 00 00 00 00 04 D2 00 10 EF 01 F4 55 03") << 4
                               << 210 << 16 << 500 << 12.34;
        // The block ends with the gross value, so the bytes that follow it in other rows are not
        // required.
        QTest::newRow("exactly 14 bytes")
            << hex("FF 21 20 2E 00 00 00 00 00 64 00 07 00 00") << 0 << 100 << 7 << 0 << 1.0;
        QTest::newRow("largest") << hex("FF 21 20 2E 00 00 00 00 FF FF FF FF FF FF 00 03") << 255
                                 << 255 << 65535 << 65535 << 655.35;
        QTest::newRow("escaped 10 in the weight's high byte")
            << hex("FF 21 20 2E 00 00 00 00 10 EF 00 00 00 00 00 00 03") << 0x10 << 0 << 0 << 0
            << 40.96;
        QTest::newRow("escaped 10 in the weight's low byte")
            << hex("FF 21 20 2E 00 00 00 00 00 10 EF 00 00 00 00 00 03") << 0 << 0x10 << 0 << 0
            << 0.16;
        // The escape lies in bytes the decoding does not use, yet it moves the weight one place
        // on: raw byte 8 is 00 and only plain byte 8 is 04. Offsets taken before unescaping would
        // be wrong.
        QTest::newRow("escaped 10 before offset 8")
            << hex("FF 21 20 2E 10 EF 00 00 00 04 D2 00 10 EF 01 F4 55 03") << 4 << 210 << 16 << 500
            << 12.34;
        QTest::newRow("escaped 10 in the gross weight")
            << hex("FF 21 20 2E 00 00 00 00 00 00 00 00 10 EF 10 EF 03") << 0 << 0 << 0 << 0x1010
            << 0.0;
    }

    void read() {
        QFETCH(QByteArray, block);
        QFETCH(int, high);
        QFETCH(int, low);
        QFETCH(int, adc);
        QFETCH(int, gross);
        QFETCH(double, weight);
        const std::optional<WeightReply> reply = readWeightReply(block);
        // QVERIFY leaves the function on failure, so the lines below never dereference an empty
        // optional.
        QVERIFY(reply);
        QCOMPARE(int(reply->weightHigh), high);
        QCOMPARE(int(reply->weightLow), low);
        QCOMPARE(int(reply->adcCode), adc);
        QCOMPARE(int(reply->gross), gross);
        // QCOMPARE allows doubles a tiny relative difference, so the division by 100 need not
        // match the literal to the last bit.
        QCOMPARE(reply->weight(), weight);
    }

    void shortBlocks_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("command only") << hex("FF 21 20 2E");
        QTest::newRow("13 bytes") << hex("FF 21 20 2E 00 00 00 00 04 D2 00 10 01");
        // The limit counts plain bytes: these 14 raw bytes shrink to 13 without the EF, one short
        // of the gross value's low byte.
        QTest::newRow("14 bytes with one escape")
            << hex("FF 21 20 2E 00 00 00 00 04 D2 00 10 EF 01");
    }

    void shortBlocks() {
        QFETCH(QByteArray, block);
        QVERIFY(!readWeightReply(block).has_value());
    }
};

QTEST_APPLESS_MAIN(WeightReplyTest)
#include "tst_weightreply.moc"
