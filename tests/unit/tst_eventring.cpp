// The events' numbers and the ring a reconnecting client's missed events come from.

#include "io/EventRing.h"

#include <QtTest>

using namespace kelvarin;

// Pins down how missed events are numbered, framed and replayed to a client that reconnects. A
// client's id text is parsed to a number or to nothing, eventFrame turns one event into text, and
// a ring of five hands back the frames after a given id or reports them lost. The ring tests build
// their expected text with eventFrame, so the frame format itself rests on the literal strings in
// frameSplitsLines.
class EventRingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lastEventId_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("id"); // -1: no number
        QTest::newRow("plain") << QByteArray("17") << qint64(17);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("blanks") << QByteArray(" \t42 ") << qint64(42);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        QTest::newRow("sign") << QByteArray("+5") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("letters") << QByteArray("5a") << qint64(-1);
        QTest::newRow("inner blank") << QByteArray("1 2") << qint64(-1);
        // This is 2 to the power 64, one more than an unsigned 64-bit number holds: it must read
        // as no number, not wrap round to 0.
        QTest::newRow("too big") << QByteArray("18446744073709551616") << qint64(-1);
        QTest::newRow("largest") << QByteArray("9223372036854775807")
                                 << qint64(9223372036854775807LL);
    }
    void lastEventId() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, id);
        const auto parsed = parseLastEventId(text.toStdString());
        QCOMPARE(parsed.has_value(), id >= 0);
        if (parsed)
            QCOMPARE(qint64(*parsed), id);
    }

    void frameSplitsLines() {
        QCOMPARE(eventFrame(3, "weight", "{\"a\":1}"), "id: 3\nevent: weight\ndata: {\"a\":1}\n\n");
        QCOMPARE(eventFrame(4, "x", "a\nb"), "id: 4\nevent: x\ndata: a\ndata: b\n\n");
    }

    void missedEvents_data() {
        QTest::addColumn<int>("published"); // events 1..published, ring of 5
        QTest::addColumn<int>("after");
        QTest::addColumn<QList<int>>("ids"); // the frames given
        QTest::addColumn<bool>("lost");
        QTest::newRow("none yet") << 0 << 0 << QList<int>{} << false;
        QTest::newRow("all kept") << 3 << 0 << QList<int>{1, 2, 3} << false;
        QTest::newRow("up to date") << 3 << 3 << QList<int>{} << false;
        // Eight events in a ring of five leave 4 to 8. A client that has 3 needs 4 next, so
        // nothing is missing; one that has 2 needs 3, which is gone, and gets no frames at all.
        QTest::newRow("the oldest kept next") << 8 << 3 << QList<int>{4, 5, 6, 7, 8} << false;
        QTest::newRow("one dropped") << 8 << 2 << QList<int>{} << true;
        QTest::newRow("from the future") << 3 << 9 << QList<int>{} << true;
    }
    void missedEvents() {
        QFETCH(int, published);
        QFETCH(int, after);
        QFETCH(QList<int>, ids);
        QFETCH(bool, lost);
        EventRing ring(5);
        for (int i = 1; i <= published; ++i)
            QCOMPARE(ring.append("weight", std::to_string(i)), std::uint64_t(i));
        const EventRing::Missed missed = ring.since(std::uint64_t(after));
        QCOMPARE(missed.lost, lost);
        // The newest number is reported also when events were lost, or when none were published
        // (0).
        QCOMPARE(missed.lastId, std::uint64_t(published));
        std::string expected;
        for (int id : ids)
            expected += eventFrame(std::uint64_t(id), "weight", std::to_string(id));
        QCOMPARE(missed.frames, expected);
    }

    void appendSinceTakesTheNewOnes() {
        EventRing ring(5);
        ring.append("a", "1");
        ring.append("b", "2");
        std::string out;
        QCOMPARE(ring.appendSince(1, out), std::uint64_t(2));
        QCOMPARE(out, eventFrame(2, "b", "2"));
        // Nothing is newer than 2, so the same number comes back and the text from the call before
        // stays as it was.
        QCOMPARE(ring.appendSince(2, out), std::uint64_t(2));
        QCOMPARE(out, eventFrame(2, "b", "2"));
    }
};

QTEST_APPLESS_MAIN(EventRingTest)
#include "tst_eventring.moc"
