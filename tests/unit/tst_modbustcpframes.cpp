// Modbus TCP framing: a stream cut into frames however its bytes arrive, every field of a
// reply checked against the read it should answer, and garbage never taken as a frame.

#include "devices/ModbusTcpFrames.h"

#include <QtTest>

using namespace kelvarin;

namespace {

// The read every reply here should answer: transaction 0x0102, unit 1, two holding registers.
constexpr quint16 Transaction = 0x0102;
constexpr quint8 Unit = 1;
constexpr quint8 Function = 3;
constexpr quint16 Count = 2;

QString kindName(RegisterAnswer::Kind kind) {
    switch (kind) {
    case RegisterAnswer::Kind::Values:
        return QStringLiteral("values");
    case RegisterAnswer::Kind::Exception:
        return QStringLiteral("exception");
    case RegisterAnswer::Kind::WrongReply:
        return QStringLiteral("wrong");
    default:
        return QStringLiteral("other");
    }
}

// Feeds the chunks in turn and takes what the reader makes of them: the answer of the one
// frame, "broken", "none" when it still waits, or "early" for a frame before the last chunk.
QString feed(const QList<QByteArray>& chunks, RegisterAnswer* answer = nullptr) {
    MbapReader reader;
    MbapFrame frame;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        reader.append(chunks[i]);
        switch (reader.next(frame)) {
        case MbapReader::Status::Broken:
            return QStringLiteral("broken");
        case MbapReader::Status::Frame: {
            if (i + 1 != chunks.size())
                return QStringLiteral("early");
            const RegisterAnswer a = readAnswer(frame, Transaction, Unit, Function, Count);
            if (answer)
                *answer = a;
            return kindName(a.kind);
        }
        case MbapReader::Status::NeedMore:
            break;
        }
    }
    return QStringLiteral("none");
}

} // namespace

class TestModbusTcpFrames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aReadRequestIsTwelveBytes() {
        QCOMPARE(mbapReadRequest(0x0102, 9, 4, 0x0010, 2).toHex(' '),
                 QByteArray("01 02 00 00 00 06 09 04 00 10 00 02"));
    }

    // Whole, in every split into two chunks, and a byte at a time: the same outcome.
    void framesInAnyChunks_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("registers") << QByteArray("0102 0000 0007 01 03 04 0001 0002") << "values";
        QTest::newRow("exception") << QByteArray("0102 0000 0003 01 83 02") << "exception";
        QTest::newRow("exception of two bytes")
            << QByteArray("0102 0000 0004 01 83 02 00") << "wrong";
        QTest::newRow("exception of another function")
            << QByteArray("0102 0000 0003 01 84 02") << "wrong";
        QTest::newRow("another unit") << QByteArray("0102 0000 0007 07 03 04 0001 0002") << "wrong";
        QTest::newRow("another function")
            << QByteArray("0102 0000 0007 01 04 04 0001 0002") << "wrong";
        QTest::newRow("another transaction")
            << QByteArray("0103 0000 0007 01 03 04 0001 0002") << "wrong";
        QTest::newRow("one register short")
            << QByteArray("0102 0000 0005 01 03 02 0001") << "wrong";
        QTest::newRow("byte count not the data's")
            << QByteArray("0102 0000 0007 01 03 02 0001 0002") << "wrong";
        QTest::newRow("function alone") << QByteArray("0102 0000 0002 01 03") << "wrong";
        QTest::newRow("protocol id 1")
            << QByteArray("0102 0001 0007 01 03 04 0001 0002") << "broken";
        QTest::newRow("length 1") << QByteArray("0102 0000 0001 01") << "broken";
        QTest::newRow("length 255") << QByteArray("0102 0000 00FF 01") << "broken";
        QTest::newRow("length 65535") << QByteArray("0102 0000 FFFF 01 03 02 00") << "broken";
        QTest::newRow("garbage") << QByteArray("A5 80 EF CA 31 5E 0B") << "broken";
        QTest::newRow("a header only") << QByteArray("0102 0000 0007 01") << "none";
        QTest::newRow("longest frame, cut short")
            << (QByteArray("0102 0000 00FE 01 03 FA") + QByteArray(2 * 248, 'a')) << "none";
    }
    void framesInAnyChunks() {
        QFETCH(QByteArray, hex);
        QFETCH(QString, outcome);
        const QByteArray bytes = QByteArray::fromHex(hex);
        QCOMPARE(feed({bytes}), outcome);
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            QCOMPARE(feed({bytes.left(cut), bytes.mid(cut)}), outcome);
        QList<QByteArray> single;
        for (char c : bytes)
            single.append(QByteArray(1, c));
        QCOMPARE(feed(single), outcome);
    }

    void registersAreReadBigEndian() {
        RegisterAnswer answer;
        QCOMPARE(feed({QByteArray::fromHex("0102 0000 0007 01 03 04 12FE 0080")}, &answer),
                 QStringLiteral("values"));
        QCOMPARE(answer.values, (QList<quint16>{0x12FE, 0x0080}));
        QCOMPARE(feed({QByteArray::fromHex("0102 0000 0003 01 83 0B")}, &answer),
                 QStringLiteral("exception"));
        QCOMPARE(answer.code, 11);
    }

    // Back-to-back frames come out one by one; a stream once broken stays broken (the
    // caller closes it), and a fresh start reads again.
    void streamsInAndOutOfStep() {
        MbapReader reader;
        MbapFrame frame;
        reader.append(QByteArray::fromHex("0001 0000 0003 01 83 02 0002 0000 0003 01 83 03 00"));
        QCOMPARE(reader.next(frame), MbapReader::Status::Frame);
        QCOMPARE(frame.transaction, 1);
        QCOMPARE(reader.next(frame), MbapReader::Status::Frame);
        QCOMPARE(frame.transaction, 2);
        QCOMPARE(frame.data, QByteArray::fromHex("03"));
        QCOMPARE(reader.next(frame), MbapReader::Status::NeedMore);
        reader.append(QByteArray::fromHex("05 0001 0003 01 83 02"));
        QCOMPARE(reader.next(frame), MbapReader::Status::Broken);
        QVERIFY(reader.error().contains(QStringLiteral("protocol id")));
        reader.append(QByteArray::fromHex("0003 0000 0003 01 83 02"));
        QCOMPARE(reader.next(frame), MbapReader::Status::Broken);
        reader.clear();
        reader.append(QByteArray::fromHex("0003 0000 0003 01 83 02"));
        QCOMPARE(reader.next(frame), MbapReader::Status::Frame);
        QCOMPARE(frame.transaction, 3);
    }
};

QTEST_GUILESS_MAIN(TestModbusTcpFrames)
#include "tst_modbustcpframes.moc"
