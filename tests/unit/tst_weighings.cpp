// A registered weighing as the journal keeps it and as the interface gives it: the signed
// text third parties rebuild, the record and the object back to the same weighing, and the
// last id read back from the journal's end.

#include "journal/JournalReader.h"
#include "journal/JournalWriter.h"
#include "journal/Weighings.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;

namespace {

RegisteredWeighing sample() {
    RegisteredWeighing w;
    w.id = 12;
    w.time = QDateTime::fromString(QStringLiteral("2026-12-18T03:30:00.123Z"), Qt::ISODateWithMs);
    w.value = 20.5;
    w.text = QStringLiteral("20,5");
    w.unit = QStringLiteral("kg");
    w.stable = true;
    w.ref = QStringLiteral("Заказ 7");
    w.vehicle = QStringLiteral("A123BC");
    w.source = QStringLiteral("api 10.0.0.7");
    w.reading = 8812;
    w.signature = "c2lnbmF0dXJl";
    return w;
}

JournalRecord program(const QString& event) {
    JournalRecord r;
    r.kind = JournalKind::Program;
    r.event = event;
    return r;
}

JournalRecord light() {
    JournalRecord r;
    r.kind = JournalKind::Light;
    r.event = QStringLiteral("change");
    return r;
}

JournalRecord weighing(std::uint64_t id) {
    RegisteredWeighing w = sample();
    w.id = id;
    return weighingRecord(w, {w.value, w.reading, true, true, 40});
}

JournalRecord start(std::uint64_t lastWeighing) {
    JournalRecord r = program(QStringLiteral("start"));
    noteLastWeighing(r, lastWeighing);
    return r;
}

} // namespace

class WeighingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The text docs/api.md describes, byte for byte: a verifier outside builds exactly this.
    void signedTextIsTheDocumentedOne() {
        RegisteredWeighing w = sample();
        QCOMPARE(weighingSignedText(w),
                 QByteArray("kelvarin-weighing-1\nid=12\n"
                            "time=2026-12-18T03:30:00.123Z\nvalue=20.50\n"
                            "text=20,5\nunit=kg\nstable=true\n"
                            "positioned=null\nref=") +
                     QStringLiteral("Заказ 7").toUtf8() +
                     "\nvehicle=A123BC\nsource=api 10.0.0.7\nreading=8812\n");
        w.value = -0.05;
        w.positioned = false;
        QVERIFY(weighingSignedText(w).contains("\nvalue=-0.05\n"));
        QVERIFY(weighingSignedText(w).contains("\npositioned=false\n"));
    }

    // Written to the journal and read back, and given as JSON and read back: the same weighing.
    void recordAndObjectGiveTheWeighingBack() {
        QTemporaryDir dir;
        JournalWriter writer(dir.path(), 0);
        RegisteredWeighing w = sample();
        w.positioned = true;
        JournalRecord record = weighingRecord(w, {w.value, w.reading, true, true, 40});
        QVERIFY(writer.append(record));
        const QList<JournalRecord> read = readJournal(dir.path(), {}, 10);
        QCOMPARE(read.size(), 1);
        const std::optional<RegisteredWeighing> back = weighingOfRecord(read.first());
        QVERIFY(back);
        w.journalSeq = record.seq;
        w.hash = record.hash;
        QCOMPARE(*back, w);
        const QJsonObject object =
            QJsonDocument::fromJson(QJsonDocument(weighingJson(w)).toJson()).object();
        const WeighingRead fromJson = weighingFromJson(object);
        QCOMPARE(fromJson.error, QString());
        QCOMPARE(fromJson.weighing, w);
        QVERIFY(!weighingOfRecord(light()));
    }

    void lastIdFromTheJournalsEnd_data() {
        QTest::addColumn<QList<JournalRecord>>("records");
        QTest::addColumn<qulonglong>("lastId");
        QTest::newRow("empty") << QList<JournalRecord>{} << 0ull;
        QTest::newRow("no weighing")
            << QList<JournalRecord>{program(QStringLiteral("start")), light()} << 0ull;
        QTest::newRow("last weighing, records after it")
            << QList<JournalRecord>{weighing(6), weighing(7), light(),
                                    program(QStringLiteral("stop"))}
            << 7ull;
        // The files with the weighings were pruned: the start record still knows the id.
        QTest::newRow("a start record's fact") << QList<JournalRecord>{start(9), light()} << 9ull;
        QTest::newRow("a weighing after the start")
            << QList<JournalRecord>{start(9), weighing(10), light()} << 10ull;
    }

    void lastIdFromTheJournalsEnd() {
        QFETCH(QList<JournalRecord>, records);
        QFETCH(qulonglong, lastId);
        QTemporaryDir dir;
        JournalWriter writer(dir.path(), 0);
        for (JournalRecord r : records)
            QVERIFY(writer.append(r));
        QCOMPARE(qulonglong(lastWeighingId(dir.path())), lastId);
    }
};

QTEST_GUILESS_MAIN(WeighingsTest)
#include "tst_weighings.moc"
