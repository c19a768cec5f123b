/*
 * Checks that BlockJoiner collects the pieces given to feed() and hands bytes out in two ways:
 * feed() returns each block that reaches the cap, and take() empties out the shorter rest.
 * Patterned input is cut in different ways, then block sizes and the rejoined bytes are compared
 * with what went in.
 */
#include "io/BlockJoiner.h"

#include <QtTest>

using kelvarin::BlockJoiner;

namespace {

// Each byte is 31 more than the one before, modulo 256; as 31 is odd, values repeat only after 256
// bytes, so lost or moved bytes show up.
QByteArray bytes(int count, int seed = 0) {
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char((i + seed) * 31));
    return b;
}

} // namespace

class BlockJoinerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pieces of a reply arriving one after the other make one block, whatever the split.
    void piecesJoinIntoOneBlock() {
        const QByteArray reply = bytes(16);
        // The cuts a and b run from 0 to 16 inclusive, so empty pieces are fed too.
        for (int a = 0; a <= reply.size(); ++a) {
            for (int b = a; b <= reply.size(); ++b) {
                BlockJoiner joiner(1024);
                QVERIFY(joiner.feed(reply.left(a)).isEmpty());
                QVERIFY(joiner.feed(reply.mid(a, b - a)).isEmpty());
                QVERIFY(joiner.feed(reply.mid(b)).isEmpty());
                QCOMPARE(joiner.take(), reply);
                QVERIFY(!joiner.hasPending());
                QCOMPARE(joiner.take(), QByteArray());
            }
        }
    }

    void fullBlocksLeaveAtTheCap_data() {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("fullBlocks"); // sizes handed out by feed(), in order
        QTest::addColumn<int>("rest");
        QTest::newRow("just under") << QList<int>{1023} << QList<int>{} << 1023;
        QTest::newRow("exactly the cap") << QList<int>{1024} << QList<int>{1024} << 0;
        QTest::newRow("one over") << QList<int>{1025} << QList<int>{1024} << 1;
        // 1000 + 30 passes the cap and leaves 6; 10 more make 16.
        QTest::newRow("cap reached across pieces")
            << QList<int>{1000, 30, 10} << QList<int>{1024} << 16;
        QTest::newRow("one piece, several blocks")
            << QList<int>{2100} << QList<int>{1024, 1024} << 52;
        // 300 pieces of 7 are 2100 bytes; the first block ends 2 bytes into the 147th piece.
        QTest::newRow("many small pieces") << QList<int>(300, 7) << QList<int>{1024, 1024} << 52;
    }

    void fullBlocksLeaveAtTheCap() {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, fullBlocks);
        QFETCH(int, rest);
        BlockJoiner joiner(1024);
        QByteArray sent, received;
        QList<int> sizes;
        int seed = 0;
        for (int n : pieces) {
            // A new seed per piece makes neighbours of equal length differ, so swapped pieces
            // would fail the final comparison.
            const QByteArray piece = bytes(n, seed++);
            sent += piece;
            for (const QByteArray& block : joiner.feed(piece)) {
                sizes << int(block.size());
                received += block;
            }
        }
        QCOMPARE(sizes, fullBlocks);
        QCOMPARE(joiner.pendingSize(), rest);
        received += joiner.take();
        QCOMPARE(received, sent); // nothing lost, nothing reordered
    }

    void clearDropsTheCollectedBytes() {
        BlockJoiner joiner(8);
        joiner.feed(bytes(5));
        joiner.clear();
        QVERIFY(!joiner.hasPending());
        QCOMPARE(joiner.feed(bytes(8)).size(), 1);
    }
};

QTEST_APPLESS_MAIN(BlockJoinerTest)
#include "tst_blockjoiner.moc"
