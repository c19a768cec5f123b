#include "journal/JournalFiles.h"
#include "journal/JournalReader.h"
#include "journal/JournalRecord.h"
#include "journal/JournalVerifier.h"
#include "journal/JournalWriter.h"
#include "support/Files.h"
#include "support/Journals.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

QByteArrayList linesOf(const QString& path) {
    return splitJournalLines(fileBytes(path)).lines;
}

QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(journalDay0().addDays(day), QTime(hour, minute), Qt::UTC);
}

} // namespace

class JournalTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString dir;

private Q_SLOTS:
    void init() {
        QVERIFY(tmp.isValid());
        dir = tmp.filePath(QStringLiteral("j%1").arg(QDateTime::currentMSecsSinceEpoch()));
    }

    // The line on disk, byte for byte: the fixed key order, JSON escapes, the weight in
    // hundredths, no age without a reply, and the hash of the line without its hash member.
    void recordLineIsCanonical() {
        JournalRecord r = lightChange(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC),
                                      QStringLiteral("кнопка \"1\"\\\n\x01"),
                                      QStringLiteral("0000"), QStringLiteral("0100"));
        r.seq = 7;
        r.weight = {1234.5, 88, true, false, std::nullopt};
        r.prev = journalGenesisHash();
        const QByteArray content = journalContent(r);
        QCOMPARE(content, QByteArray("{\"seq\":7,\"time\":\"2025-03-04T05:06:07.089Z\","
                                     "\"kind\":\"light\",\"event\":\"change\",\"source\":"
                                     "\"кнопка \\\"1\\\"\\\\\\n\\u0001\",\"old\":\"0000\","
                                     "\"new\":\"0100\",\"delivery\":\"Success\",\"detail\":\"\","
                                     "\"weight\":{\"value\":1234.50,\"seq\":88,\"current\":true,"
                                     "\"stable\":false,\"ageMs\":null},\"prev\":\"") +
                              QByteArray(64, '0') + "\"}");
        r.hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        const QByteArray line = journalLine(r);
        QCOMPARE(line, content.chopped(1) + ",\"hash\":\"" + r.hash + "\"}");

        const ParsedJournalLine parsed = parseJournalLine(line);
        QCOMPARE(parsed.status, JournalLineStatus::Whole);
        QCOMPARE(parsed.record, r);
    }

    void parseLine_data() {
        QTest::addColumn<QByteArray>("from"); // replaced in a whole line
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("cutTo"); // the line's first bytes only; -1: all
        QTest::addColumn<int>("status");

        const auto s = [](JournalLineStatus status) { return int(status); };
        QTest::newRow("whole") << QByteArray() << QByteArray() << -1 << s(JournalLineStatus::Whole);
        QTest::newRow("a field edited")
            << QByteArray("0100") << QByteArray("0101") << -1 << s(JournalLineStatus::Altered);
        QTest::newRow("the weight edited") << QByteArray("1234.50") << QByteArray("1204.50") << -1
                                           << s(JournalLineStatus::Altered);
        QTest::newRow("cut short")
            << QByteArray() << QByteArray() << 100 << s(JournalLineStatus::Incomplete);
        QTest::newRow("only the closing brace missing")
            << QByteArray() << QByteArray() << -2 << s(JournalLineStatus::Incomplete);
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0
                               << s(JournalLineStatus::Incomplete);
        QTest::newRow("a member added")
            << QByteArray("{\"seq\":1,") << QByteArray("{\"x\":0,\"seq\":1,") << -1
            << s(JournalLineStatus::Altered);
        QTest::newRow("hash not last") << QByteArray("\"}") << QByteArray("\",\"x\":0}") << -1
                                       << s(JournalLineStatus::Malformed);
        QTest::newRow("a member missing") << QByteArray("\"detail\":\"\",") << QByteArray() << -1
                                          << s(JournalLineStatus::Malformed);
        QTest::newRow("an unknown kind") << QByteArray("\"light\"") << QByteArray("\"lamp\"") << -1
                                         << s(JournalLineStatus::Malformed);
        QTest::newRow("seq 0") << QByteArray("{\"seq\":1,") << QByteArray("{\"seq\":0,") << -1
                               << s(JournalLineStatus::Malformed);
    }

    void parseLine() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, cutTo);
        QFETCH(int, status);
        JournalRecord r = lightChange(at(0, 8), "button 1", "0000", "0100");
        r.seq = 1;
        r.prev = journalGenesisHash();
        r.hash = journalHashOf(journalContent(r));
        QByteArray line = journalLine(r);
        if (!from.isEmpty())
            line.replace(from, to);
        if (cutTo >= 0)
            line.truncate(cutTo);
        else if (cutTo == -2)
            line.chop(1);
        QCOMPARE(int(parseJournalLine(line).status), status);
    }

    // One file per UTC day; the numbers run on, each record names the hash of the one
    // before, and the first record of a day names the last of the day before.
    void chainRunsAcrossDays() {
        const QList<JournalRecord> written = writeJournalDays(dir, 3, 4);
        QCOMPARE(written.size(), 12);
        QCOMPARE(journalFiles(dir),
                 QStringList({"2025-03-04.jsonl", "2025-03-05.jsonl", "2025-03-06.jsonl"}));
        QCOMPARE(written.first().prev, journalGenesisHash());
        for (int i = 0; i < written.size(); ++i) {
            QCOMPARE(written[i].seq, std::uint64_t(i + 1));
            if (i > 0)
                QCOMPARE(written[i].prev, written[i - 1].hash);
        }
        const QByteArrayList day2 = linesOf(QDir(dir).filePath("2025-03-05.jsonl"));
        QCOMPARE(day2.size(), 4);
        QCOMPARE(parseJournalLine(day2.first()).record.prev, written[3].hash);
        QCOMPARE(parseJournalLine(day2.first()).record, written[4]);

        const JournalVerdict verdict = verifyJournal(dir);
        QVERIFY(verdict.intact());
        QCOMPARE(verdict.records, 12u);
        QCOMPARE(verdict.lastHash, written.last().hash);
        QCOMPARE(verdict.text().section(u'\n', 0, 0), QStringLiteral("12 records, chain intact"));
    }

    // A writer opened later (the program started again) goes on from the last record.
    void reopenedWriterContinues() {
        const QList<JournalRecord> written = writeJournalDays(dir, 2, 2);
        JournalWriter writer(dir, 0);
        QVERIFY(writer.open(journalDay0().addDays(1)));
        QCOMPARE(writer.lastSeq(), 4u);
        QCOMPARE(writer.lastHash(), written.last().hash);
        JournalRecord next = lightChange(at(1, 12), "start-up", "0100", "0000");
        QVERIFY(writer.append(next));
        QCOMPARE(next.seq, 5u);
        QCOMPARE(next.prev, written.last().hash);
        QCOMPARE(verifyJournal(dir).records, 5u);
    }

    // A crash cut the last line short: it stays as it is, on a line of its own, and the
    // chain goes on from the last whole record; verify reports it as torn, not as a break.
    void tornLineIsKeptAndChainGoesOn() {
        const QList<JournalRecord> written = writeJournalDays(dir, 1, 3);
        const QString file = QDir(dir).filePath("2025-03-04.jsonl");
        JournalRecord cut = lightChange(at(0, 9), "button 2", "0100", "0000");
        cut.seq = 4;
        cut.prev = written.last().hash;
        const QByteArray torn = journalLine(cut).left(57);
        writeFile(file, fileBytes(file) + torn);

        JournalVerdict verdict = verifyJournal(dir);
        QVERIFY(verdict.intact());
        QCOMPARE(verdict.torn, QList<JournalPlace>({{"2025-03-04.jsonl", 4}}));

        JournalWriter writer(dir, 0);
        QVERIFY(writer.open(journalDay0()));
        QCOMPARE(writer.lastSeq(), 3u);
        JournalRecord next = lightChange(at(0, 10), "start-up", "0100", "0000");
        QVERIFY(writer.append(next));
        QCOMPARE(next.seq, 4u);
        const QByteArrayList lines = linesOf(file);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[3], torn);
        QCOMPARE(lines[4], journalLine(next));

        verdict = verifyJournal(dir);
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        QCOMPARE(verdict.records, 4u);
        QCOMPARE(verdict.torn, QList<JournalPlace>({{"2025-03-04.jsonl", 4}}));
    }

    // A whole record whose line end was lost is a record; the next starts on a new line.
    void recordWithoutLineEndIsWhole() {
        writeJournalDays(dir, 1, 2);
        const QString file = QDir(dir).filePath("2025-03-04.jsonl");
        writeFile(file, fileBytes(file).chopped(1));
        JournalWriter writer(dir, 0);
        JournalRecord next = lightChange(at(0, 11), "exit", "0100", "0000");
        QVERIFY(writer.append(next));
        QCOMPARE(next.seq, 3u);
        QCOMPARE(linesOf(file).size(), 3);
        const JournalVerdict verdict = verifyJournal(dir);
        QVERIFY(verdict.intact());
        QVERIFY(verdict.torn.isEmpty());
    }

    // Files of days more than KeepDays before the day written are removed; other files in
    // the folder are left; verify then starts the chain at the oldest record kept.
    void keepDaysRemovesOlderFiles() {
        {
            JournalWriter writer(dir, 0);
            for (const int day : {-400, -366, -365, -10}) {
                JournalRecord r = lightChange(at(day, 8), "button 1", "0000", "0100");
                QVERIFY(writer.append(r));
            }
        }
        writeFile(QDir(dir).filePath("notes.txt"), "kept");
        JournalWriter writer(dir, 365);
        QVERIFY(writer.open(journalDay0()));
        QCOMPARE(journalFiles(dir), QStringList({journalFileName(journalDay0().addDays(-365)),
                                                 journalFileName(journalDay0().addDays(-10))}));
        QVERIFY(QFile::exists(QDir(dir).filePath("notes.txt")));
        const JournalVerdict verdict = verifyJournal(dir);
        QVERIFY(verdict.intact());
        QCOMPARE(verdict.firstSeq, 3u);
        QVERIFY(verdict.text().contains("the chain starts at record 3 (older files removed)"));

        // A new day removes what has grown too old since.
        JournalRecord r = lightChange(at(1, 8), "button 1", "0100", "0000");
        QVERIFY(writer.append(r));
        QCOMPARE(journalFiles(dir), QStringList({journalFileName(journalDay0().addDays(-10)),
                                                 journalFileName(journalDay0().addDays(1))}));
    }

    // The clock went back across midnight: the records go on in the newest file.
    void clockGoingBackStaysInNewestFile() {
        JournalWriter writer(dir, 0);
        JournalRecord late = lightChange(at(1, 0, 5), "button 1", "0000", "0100");
        JournalRecord early = lightChange(at(0, 23, 59), "button 2", "0100", "0000");
        QVERIFY(writer.append(late));
        QVERIFY(writer.append(early));
        QCOMPARE(journalFiles(dir), QStringList({"2025-03-05.jsonl"}));
        QCOMPARE(early.time, at(0, 23, 59)); // the record keeps its own time
        QVERIFY(verifyJournal(dir).intact());
    }

    void failuresAreReported() {
        // A folder where a file is.
        writeFile(tmp.filePath("plain"), "x");
        JournalWriter blocked(tmp.filePath("plain/journal"), 0);
        JournalRecord r = lightChange(at(0, 8), "button 1", "0000", "0100");
        QVERIFY(!blocked.append(r));
        QVERIFY(blocked.errorString().contains("plain/journal"));

        // A disk that is full: the day's file leads to /dev/full.
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::link("/dev/full", QDir(dir).filePath("2025-03-04.jsonl")));
        JournalWriter writer(dir, 0);
        QVERIFY(writer.open(journalDay0()));
        QVERIFY(!writer.append(r));
        QVERIFY2(writer.errorString().startsWith("Cannot write " + dir + "/2025-03-04.jsonl"),
                 qPrintable(writer.errorString()));
        QCOMPARE(writer.lastSeq(), 0u);
        // The next day's file can be written; the chain starts as if nothing had been.
        JournalRecord next = lightChange(at(1, 8), "button 1", "0000", "0100");
        QVERIFY2(writer.append(next), qPrintable(writer.errorString()));
        QCOMPARE(next.seq, 1u);
        QCOMPARE(next.prev, journalGenesisHash());
    }

    void read_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<int>>("seqs");
        QTest::newRow("all") << "" << 100 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("limit") << "" << 4 << QList<int>{1, 2, 3, 4};
        QTest::newRow("after record 4") << "4" << 100 << QList<int>{5, 6, 7, 8, 9};
        QTest::newRow("after record 3, into the next file") << "3" << 2 << QList<int>{4, 5};
        QTest::newRow("after the last") << "9" << 100 << QList<int>{};
        QTest::newRow("after 0") << "0" << 2 << QList<int>{1, 2};
        QTest::newRow("from a day") << "2025-03-05" << 100 << QList<int>{4, 5, 6, 7, 8, 9};
        QTest::newRow("from a time") << "2025-03-05T08:10" << 100 << QList<int>{5, 6, 7, 8, 9};
        QTest::newRow("from a time with ms and zone")
            << "2025-03-05T10:10:00.000+02:00" << 2 << QList<int>{5, 6};
        QTest::newRow("far ahead") << "2030-01-01" << 100 << QList<int>{};
    }

    void read() {
        QFETCH(QString, since);
        QFETCH(int, limit);
        QFETCH(QList<int>, seqs);
        writeJournalDays(dir, 3, 3);
        // A torn line is passed over.
        const QString first = QDir(dir).filePath("2025-03-04.jsonl");
        writeFile(first, fileBytes(first) + "{\"seq\":4,\"ti\n");
        const std::optional<JournalSince> from =
            since.isEmpty() ? JournalSince{} : JournalSince::parse(since);
        QVERIFY(from);
        QList<int> got;
        for (const JournalRecord& r : readJournal(dir, *from, limit))
            got << int(r.seq);
        QCOMPARE(got, seqs);
    }

    void readDay_data() {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("utcOffsetMinutes");
        QTest::addColumn<QList<int>>("seqs");
        QTest::addColumn<int>("files");
        // Records at 08:00, 08:10 and 08:20 UTC on each of three days (seq 1 to 9).
        const QDate second = journalDay0().addDays(1);
        QTest::newRow("UTC") << second << 0 << QList<int>{4, 5, 6} << 2;
        QTest::newRow("west: into the next UTC day")
            << second << -8 * 60 - 5 << QList<int>{5, 6, 7} << 2;
        QTest::newRow("west: a record at midnight is the day's, the next midnight's not")
            << second << -8 * 60 << QList<int>{4, 5, 6} << 2;
        QTest::newRow("east: from the UTC day before")
            << journalDay0() << 10 * 60 << QList<int>{1, 2, 3} << 3;
        QTest::newRow("no file of the day") << QDate(2025, 3, 10) << 0 << QList<int>{} << 0;
    }

    // A local day spans parts of two UTC day files; lines that are no record are named.
    void readDay() {
        QFETCH(QDate, day);
        QFETCH(int, utcOffsetMinutes);
        QFETCH(QList<int>, seqs);
        QFETCH(int, files);
        writeJournalDays(dir, 3, 3);
        const QString second = QDir(dir).filePath("2025-03-05.jsonl");
        writeFile(second, fileBytes(second) + "{\"seq\":7,\"ti\n");

        const JournalDay read = readJournalDay(dir, day, QTimeZone(utcOffsetMinutes * 60));
        QList<int> got;
        for (const JournalRecord& r : read.records)
            got << int(r.seq);
        QCOMPARE(got, seqs);
        QCOMPARE(read.files.size(), files);
        const QList<JournalPlace> torn{{"2025-03-05.jsonl", 4}};
        QCOMPARE(read.unreadable, files > 0 ? torn : QList<JournalPlace>{});
    }

    void sinceThatIsNeither() {
        QVERIFY(!JournalSince::parse(u"yesterday"));
        QVERIFY(!JournalSince::parse(u"2025-13-01"));
        QVERIFY(!JournalSince::parse(u"-3"));
    }
};

QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
