/*
 * Exercises a journal kept as one file of JSON lines per UTC day, where a record carries a running
 * number, the hash of the record before it and its own hash. The usual path is to write days of
 * records with the support helpers or a JournalWriter, change the bytes on disk, then open a new
 * writer and compare what it, readJournal and verifyJournal make of the result. Most tests work in
 * the folder that init() names anew for them, and their expected numbers follow from the days and
 * records per day asked of writeJournalDays. Tests with a matching _data slot run once per row of
 * it. The refusal digest and the folder lock are tested beside the journal, the digest on a clock
 * the test moves by hand.
 */
#include "journal/JournalFiles.h"
#include "journal/JournalKey.h"
#include "journal/JournalLock.h"
#include "journal/JournalNotes.h"
#include "journal/JournalReader.h"
#include "journal/JournalRecord.h"
#include "journal/JournalVerifier.h"
#include "journal/JournalWriter.h"
#include "journal/RefusalDigest.h"
#include "support/Files.h"
#include "support/Journals.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// Gives the lines without their line ends and with no empty last entry for the final one: a day of
// four records gives four lines. Tests rely on this when they join the lines again with '\n' and
// add one '\n' at the end.
QByteArrayList linesOf(const QString& path) {
    return splitJournalLines(fileBytes(path)).lines;
}

// Counts days from journalDay0(), whose file is 2025-03-04.jsonl, so at(1, 12) is noon UTC on
// 2025-03-05. Negative days lie before it, as the pruning test needs. The time is UTC because the
// day files are cut at UTC midnight.
QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(journalDay0().addDays(day), QTime(hour, minute), Qt::UTC);
}

// Must stay at 16 bytes or more: keyedRecords() also writes it to a key file, and
// readJournalKeyFile() refuses a shorter key.
QByteArray testKey() {
    return QByteArrayLiteral("0123456789abcdef-journal-key");
}

// "kind event" of each record of the journal, in order.
QStringList eventsOf(const QString& dir) {
    // At most 1000 records are read, so a longer journal would be cut off here without a sign of
    // it.
    QStringList events;
    for (const JournalRecord& r : readJournal(dir, {}, 1000))
        events << journalKindName(r.kind) + u' ' + r.event;
    return events;
}

// The ways damagedEndStartsNewSegment() makes the end of a journal fail the writer's check at
// start. With KeyedWithoutKey the file itself is left as written, and the missing key alone is the
// trouble.
enum class EndDamage { EditedField, BlankLine, RecordBeforeRehashed, KeyedWithoutKey };

} // namespace

// Lets QTest::addColumn and QFETCH carry the enum as a test column. The macro has to stand outside
// any namespace, hence its place after the unnamed one closes.
Q_DECLARE_METATYPE(EndDamage)

class JournalTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // The journal folder of the running test. init() sets the path but does not make the folder,
    // so a test that needs it before any writer has run must create it, as failuresAreReported()
    // does.
    QString dir;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a row starts
    // with a newly named folder. The temporary folder above it lives as long as the test object,
    // and files put directly into it, such as "plain", outlast their test.
    void init() {
        QVERIFY(tmp.isValid());
        dir = tmp.filePath(QStringLiteral("j%1").arg(QDateTime::currentMSecsSinceEpoch()));
    }

    // The line on disk, byte for byte: the fixed key order, JSON escapes, the weight in
    // hundredths, no age without a reply, and the hash of the line without its hash member.
    void recordLineIsCanonical() {
        // The values are picked to reach the corners of the format: 89 ms must be padded to .089,
        // and the source holds Cyrillic letters, which stay as UTF-8, beside a quote, a backslash,
        // a line feed and the byte 1, which are escaped.
        JournalRecord r = lightChange(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC),
                                      QStringLiteral("кнопка \"1\"\\\n\x01"),
                                      QStringLiteral("0000"), QStringLiteral("0100"));
        r.seq = 7;
        // 1234.5 must come out as 1234.50, with both decimals. The empty optional at the end is
        // the age, written as null rather than left out, so the set of members stays the same.
        r.weight = {1234.5, 88, true, false, std::nullopt};
        r.prev = journalGenesisHash();
        // Taken before r.hash is set: the content is exactly the bytes the hash is computed over,
        // so it ends with prev and has no hash member.
        const QByteArray content = journalContent(r);
        QCOMPARE(content, QByteArray("{\"seq\":7,\"time\":\"2025-03-04T05:06:07.089Z\","
                                     "\"kind\":\"light\",\"event\":\"change\",\"source\":"
                                     "\"кнопка \\\"1\\\"\\\\\\n\\u0001\",\"old\":\"0000\","
                                     "\"new\":\"0100\",\"delivery\":\"Success\",\"detail\":\"\","
                                     "\"weight\":{\"value\":1234.50,\"seq\":88,\"current\":true,"
                                     "\"stable\":false,\"ageMs\":null},\"prev\":\"") +
                              QByteArray(64, '0') + "\"}");
        // Computed here with Qt's own SHA-256 instead of journalHashOf(), so that a change of
        // algorithm or of hex spelling in the journal code fails the test.
        r.hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        const QByteArray line = journalLine(r);
        // The full line is the content with its closing brace taken off and the hash member put in
        // as the last one. A reader can therefore get the hashed bytes back by cutting the hash
        // member out again.
        QCOMPARE(line, content.chopped(1) + ",\"hash\":\"" + r.hash + "\"}");

        const ParsedJournalLine parsed = parseJournalLine(line);
        QCOMPARE(parsed.status, JournalLineStatus::Whole);
        // Compares the whole record, so no field may lose anything on the way through the text,
        // the milliseconds and the empty age included.
        QCOMPARE(parsed.record, r);
    }

    // Each row spoils one whole line in one way and names the status expected. Altered stands for
    // a line that still has the right form but fails its hash, Malformed for one whose form or
    // values are wrong, and Incomplete for one that breaks off. The two kinds of edit are kept
    // apart because a wrong form is reported as Malformed even though its hash no longer fits
    // either.
    void parseLine_data() {
        QTest::addColumn<QByteArray>("from"); // replaced in a whole line
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("cutTo"); // the line's first bytes only; -1: all
        QTest::addColumn<int>("status");

        // The status travels as an int, which needs no metatype declaration for JournalLineStatus.
        const auto s = [](JournalLineStatus status) { return int(status); };
        QTest::newRow("whole") << QByteArray() << QByteArray() << -1 << s(JournalLineStatus::Whole);
        QTest::newRow("a field edited")
            << QByteArray("0100") << QByteArray("0101") << -1 << s(JournalLineStatus::Altered);
        QTest::newRow("the weight edited") << QByteArray("1234.50") << QByteArray("1204.50") << -1
                                           << s(JournalLineStatus::Altered);
        QTest::newRow("cut short")
            << QByteArray() << QByteArray() << 100 << s(JournalLineStatus::Incomplete);
        // -2 is a second special value beside -1: parseLine() then takes one byte off the end,
        // whatever the length of the line.
        QTest::newRow("only the closing brace missing")
            << QByteArray() << QByteArray() << -2 << s(JournalLineStatus::Incomplete);
        // A cut to 0 bytes leaves an empty line, which counts as Incomplete here, while the
        // verifier reports a blank line inside a journal as damage.
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0
                               << s(JournalLineStatus::Incomplete);
        // The extra member stands in front, so the line still ends with its hash and has every
        // member it needs, and the hash is what gives it away. In the next row the extra member
        // follows the hash, and the form itself is broken.
        QTest::newRow("a member added")
            << QByteArray("{\"seq\":1,") << QByteArray("{\"x\":0,\"seq\":1,") << -1
            << s(JournalLineStatus::Altered);
        QTest::newRow("hash not last") << QByteArray("\"}") << QByteArray("\",\"x\":0}") << -1
                                       << s(JournalLineStatus::Malformed);
        QTest::newRow("a member missing") << QByteArray("\"detail\":\"\",") << QByteArray() << -1
                                          << s(JournalLineStatus::Malformed);
        QTest::newRow("an unknown kind") << QByteArray("\"light\"") << QByteArray("\"lamp\"") << -1
                                         << s(JournalLineStatus::Malformed);
        // Numbers start at 1, so 0 is refused as a value and not merely as a hash that fails.
        QTest::newRow("seq 0") << QByteArray("{\"seq\":1,") << QByteArray("{\"seq\":0,") << -1
                               << s(JournalLineStatus::Malformed);
    }

    // Builds a valid first record by hand, without a writer, then applies the row's edit and cut.
    // The order matters: the hash is set from the content before the line is made, so the line is
    // whole until the row changes it.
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
        // An empty "from" means no edit at all. When it is set, every occurrence in the line is
        // replaced, so the rows use texts that stand for a single place.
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
        // Three days of four records: numbers 1 to 4 fall into the first file, 5 to 8 into the
        // second and 9 to 12 into the third.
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
        // The link across the file boundary: written[3] is record 4, the last of the first day,
        // and the first line of the second file must name its hash.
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
        // The second argument is the number of days to keep, and 0 turns pruning off: the pruning
        // test keeps a file 390 days older than the newest with it.
        JournalWriter writer(dir, 0);
        QVERIFY(writer.open());
        QCOMPARE(writer.lastSeq(), 4u);
        QVERIFY(writer.tailProblem().isEmpty());
        QCOMPARE(writer.lastHash(), written.last().hash);
        // append() takes the record by reference and fills in its number and links, which is why
        // the checks below look at the caller's own object.
        JournalRecord next = lightChange(at(1, 12), "start-up", "0100", "0000");
        QVERIFY(writer.append(next));
        QCOMPARE(next.seq, 5u);
        QCOMPARE(next.prev, written.last().hash);
        QCOMPARE(verifyJournal(dir).records, 5u);
    }

    // A crash cut the last line short: it stays as it is, on a line of its own; the records
    // appended after it follow on the next lines, a "torn" record naming it first, numbered
    // above what the cut line claims. verify reports exactly that one torn line.
    void tornLineIsKeptAndChainGoesOn() {
        const QList<JournalRecord> written = writeJournalDays(dir, 1, 3);
        const QString file = QDir(dir).filePath("2025-03-04.jsonl");
        JournalRecord cut = lightChange(at(0, 9), "button 2", "0100", "0000");
        cut.seq = 4;
        cut.prev = written.last().hash;
        // The first 57 bytes end just after the kind, so the number 4 can still be read from the
        // torn line although it is no record. No line end is written after it, as after a crash in
        // the middle of a write.
        const QByteArray torn = journalLine(cut).left(57);
        writeFile(file, fileBytes(file) + torn);

        JournalVerdict verdict = verifyJournal(dir);
        QVERIFY(verdict.intact());
        // A torn last line is listed by file and line, counted from 1, but does not break the
        // chain: a crash is told apart from an edit.
        QCOMPARE(verdict.torn, QList<JournalPlace>({{"2025-03-04.jsonl", 4}}));

        JournalWriter writer(dir, 0);
        QVERIFY(writer.open());
        // The torn line does not count as the last record, so the writer stands at 3. Its claimed
        // number 4 is still not given out again: the note becomes 5 and the two records 6 and 7.
        QCOMPARE(writer.lastSeq(), 3u);
        QVERIFY(!writer.previousRunEndedCleanly());
        JournalRecord next = lightChange(at(0, 10), "start-up", "0100", "0000");
        QVERIFY(writer.append(next));
        JournalRecord after = lightChange(at(0, 11), "button 1", "0000", "1000");
        QVERIFY(writer.append(after));
        QCOMPARE(next.seq, 6u);
        QCOMPARE(after.seq, 7u);
        const QByteArrayList lines = linesOf(file);
        QCOMPARE(lines.size(), 7);
        // Byte for byte the same as before. The writer has only ended the line, since otherwise
        // the note would run on behind the torn text and be lost with it.
        QCOMPARE(lines[3], torn);
        const ParsedJournalLine note = parseJournalLine(lines[4]);
        QCOMPARE(note.status, JournalLineStatus::Whole);
        QVERIFY(noteTellsOfTorn(note.record, {"2025-03-04.jsonl", 4}, torn));
        QCOMPARE(note.record.seq, 5u);
        // The note links to record 3, the last whole record, and so the chain steps over the torn
        // line.
        QCOMPARE(note.record.prev, written.last().hash);
        QCOMPARE(lines[5], journalLine(next));
        QCOMPARE(lines[6], journalLine(after));

        verdict = verifyJournal(dir);
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        // Three records from before, the note and the two appended. The torn line is not among
        // them, and it stays listed in every later check.
        QCOMPARE(verdict.records, 6u);
        QCOMPARE(verdict.torn, QList<JournalPlace>({{"2025-03-04.jsonl", 4}}));
    }

    // Every control character is written escaped: each line is strict JSON as Python's json
    // module reads it, and gives the texts back.
    void controlCharactersAreStrictJson() {
        // The 32 characters from 0 to 0x1F, the zero byte included, which would end the text early
        // if it were handled as a C string anywhere.
        QString all;
        for (char16_t c = 0; c < 0x20; ++c)
            all += QChar(c);
        JournalWriter writer(dir, 0);
        JournalRecord r = lightChange(at(0, 8), all, "0000", "0100");
        r.detail = all + QStringLiteral("end");
        // The same characters as key and as value, because both are JSON strings and both need the
        // escapes.
        r.facts = {{all, all}};
        QVERIFY(writer.append(r));
        const QString file = QDir(dir).filePath("2025-03-04.jsonl");
        // With the final line end taken off, no raw line feed may be left: one inside a text would
        // split the record into two lines.
        QVERIFY(!fileBytes(file).chopped(1).contains('\n'));

        // A second JSON reader checks the format independently of the project's own parser, which
        // could share a mistake with the writer. Python's json refuses raw control characters
        // inside strings by default. The test needs python3 on the path; without it
        // waitForFinished() returns false and the test fails.
        QProcess python;
        python.start("python3", {"-c",
                                 "import json, sys\n"
                                 "all = ''.join(map(chr, range(32)))\n"
                                 "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                 "    r = json.loads(line)\n"
                                 "    assert r['source'] == all, r['source']\n"
                                 "    assert r['detail'] == all + 'end'\n"
                                 "    assert r['facts'] == {all: all}\n"
                                 "print('strict')\n",
                                 file});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.readAllStandardError(), QByteArray());
        QCOMPARE(python.readAllStandardOutput(), QByteArray("strict\n"));
        QCOMPARE(parseJournalLine(linesOf(file).first()).record, r);
    }

    void damagedEndStartsNewSegment_data() {
        QTest::addColumn<EndDamage>("damage");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("verifySays");
        QTest::newRow("the last record edited")
            << EndDamage::EditedField << "record 12 does not match its hash"
            << "2025-03-06.jsonl line 4: record 12 does not match its hash";
        QTest::newRow("a blank line at the end") << EndDamage::BlankLine << "a blank line"
                                                 << "2025-03-06.jsonl line 5: a blank line";
        // Record 11 gets a new hash that fits its new content, so on its own it looks right. Only
        // record 12, which still names the old hash, shows the change, and so the writer has to
        // look at the link and not just at the last line.
        QTest::newRow("the record before the last edited and rehashed")
            << EndDamage::RecordBeforeRehashed << "record 12 does not follow the record before it"
            << "2025-03-06.jsonl line 4: record 12 does not follow record 11 before it";
        QTest::newRow("keyed records and no key")
            << EndDamage::KeyedWithoutKey << "record 12 is keyed, and no key is set to check it"
            << "2025-03-06.jsonl line 5: record 13: the program found the end of the journal not "
               "verifying at start";
    }

    // The writer checks the journal's last record at start. When it does not verify, the
    // next append writes a "break" record numbered above every number in the files (never a
    // number again) and the chain goes on from it; verify reports the damage and checks the
    // new segment.
    void damagedEndStartsNewSegment() {
        QFETCH(EndDamage, damage);
        QFETCH(QString, problem);
        QFETCH(QString, verifySays);
        // Only the keyed case writes with a key. The writer opened below never gets one, so it
        // cannot check record 12.
        const QList<JournalRecord> written =
            writeJournalDays(dir, 3, 4, damage == EndDamage::KeyedWithoutKey ? testKey() : "");
        const QString file = QDir(dir).filePath("2025-03-06.jsonl");
        QByteArrayList lines = linesOf(file);
        switch (damage) {
        case EndDamage::EditedField:
            lines[3].replace("\"new\":\"0100\"", "\"new\":\"1111\"");
            break;
        case EndDamage::BlankLine:
            // An empty entry at the end turns into an empty fifth line once the lines are joined
            // and the final line end is added.
            lines << QByteArray();
            break;
        // Parses record 11, changes it, hashes it anew and writes it back as a line that passes
        // its own check.
        case EndDamage::RecordBeforeRehashed: {
            JournalRecord r = parseJournalLine(lines[2]).record;
            r.newState = QStringLiteral("1111");
            r.hash = journalHashOf(journalContent(r));
            lines[2] = journalLine(r);
            break;
        }
        case EndDamage::KeyedWithoutKey:
            break;
        }
        writeFile(file, lines.join('\n') + '\n');

        JournalWriter writer(dir, 0);
        // open() succeeds on a damaged end and reports the trouble through tailProblem(). The
        // station can go on recording, but it gets no last record to rely on and no clean end.
        QVERIFY(writer.open());
        QCOMPARE(writer.tailProblem(), problem);
        QVERIFY(!writer.lastRecord());
        QVERIFY(!writer.previousRunEndedCleanly());
        JournalRecord start;
        start.kind = JournalKind::Program;
        start.event = QStringLiteral("start");
        start.time = at(2, 12);
        QVERIFY(writer.append(start));
        JournalRecord change = lightChange(at(2, 13), "button 1", "0000", "1000");
        QVERIFY(writer.append(change));

        const QList<JournalRecord> after = readJournal(dir, {}, 100);
        // The last three records are the break note, the start and the change. Counting from the
        // end makes the index independent of how many of the damaged records readJournal()
        // returns.
        const JournalRecord& note = after[after.size() - 3];
        QVERIFY(isBreakNote(note));
        QCOMPARE(breakNoteWhy(note), problem);
        QCOMPARE(note.seq, 13u);
        QCOMPARE(start.seq, 14u);
        QCOMPARE(change.seq, 15u);
        // Each number claimed by a line of the last file may occur once. journalClaimedSeq() is
        // used rather than the full parser so that edited lines count too, and lines without a
        // number, such as the blank one, are passed over.
        std::set<std::uint64_t> numbers;
        for (const QByteArray& line : linesOf(file)) {
            if (const std::optional<std::uint64_t> seq = journalClaimedSeq(line))
                QVERIFY2(numbers.insert(*seq).second,
                         qPrintable("twice: " + QString::number(*seq)));
        }

        const JournalVerdict verdict = verifyJournal(dir);
        // The break record lets the chain go on but does not heal it: the verdict stays broken,
        // names the damage first and then counts the three records of the new segment.
        QVERIFY(!verdict.intact());
        QVERIFY2(verdict.text().startsWith(verifySays), qPrintable(verdict.text()));
        QVERIFY2(verdict.text().contains("record 13: the program found the end of the journal "
                                         "not verifying at start (" +
                                         problem + ") and began a new segment\n"),
                 qPrintable(verdict.text()));
        QVERIFY2(verdict.text().endsWith("\n3 records from there, chain intact"),
                 qPrintable(verdict.text()));
        // Keyed records read without the key are said to be unchecked.
        QCOMPARE(verdict.text().contains("12 keyed records read without the journal's key"),
                 damage == EndDamage::KeyedWithoutKey);
        // The last hash comes from the new segment, not from the place where the first damage was
        // found.
        QCOMPARE(verdict.lastHash, change.hash);
    }

    // What the station learns at open: the last record, the lights last recorded, and
    // whether the run before ended with its stop.
    void lastRunAsFound() {
        // An empty folder counts as a clean end, since no earlier run was cut off, and both
        // optional records are empty.
        JournalWriter fresh(dir, 0);
        QVERIFY(fresh.open());
        QVERIFY(fresh.previousRunEndedCleanly());
        QVERIFY(!fresh.lastRecord());
        QVERIFY(!fresh.lastLightRecord());

        JournalRecord lights = lightChange(at(0, 8), "http 10.0.0.7", "0000", "1001");
        QVERIFY(fresh.append(lights));
        // A record of another kind after the light change, so that the last record and the last
        // light record differ in the checks below.
        JournalRecord lost;
        lost.kind = JournalKind::Line;
        lost.event = QStringLiteral("lost");
        QVERIFY(fresh.append(lost));
        {
            // Opened while "fresh" is still in use: a JournalWriter does not take the folder lock
            // itself. This one only reads the end and goes out of scope before the next append.
            JournalWriter killed(dir, 0);
            QVERIFY(killed.open());
            QVERIFY(!killed.previousRunEndedCleanly());
            QCOMPARE(killed.lastRecord()->event, QStringLiteral("lost"));
            QCOMPARE(killed.lastLightRecord()->newState, QStringLiteral("1001"));
        }
        JournalRecord stop;
        stop.kind = JournalKind::Program;
        stop.event = QStringLiteral("stop");
        QVERIFY(fresh.append(stop));
        JournalWriter stopped(dir, 0);
        QVERIFY(stopped.open());
        QVERIFY(stopped.previousRunEndedCleanly());
        // The stop is the third record and the lights are still found at record 1, so the search
        // for the last light record goes back past records of other kinds.
        QCOMPARE(stopped.lastRecord()->seq, 3u);
        QCOMPARE(stopped.lastLightRecord()->seq, 1u);
    }

    // With a key every record's hash is an HMAC: checked with the key, not without it, and
    // read all the same. Records written before the key was set may precede keyed ones.
    void keyedRecords() {
        // Two records without a key, then a third with one in the same file: setting a key later
        // does not make the older part fail.
        writeJournalDays(dir, 1, 2);
        JournalWriter writer(dir, 0, testKey());
        JournalRecord r = lightChange(at(0, 9), "button 1", "0000", "0100");
        QVERIFY(writer.append(r));
        QVERIFY(r.keyed);
        QCOMPARE(r.hash, journalKeyedHashOf(journalContent(r), testKey()));
        // The keyed mark stands before prev and so belongs to the hashed content. Taking it off a
        // line changes the bytes the hash covers.
        QVERIFY(journalLine(r).contains(",\"keyed\":true,\"prev\":"));

        JournalVerdict verdict = verifyJournal(dir, {testKey(), {}});
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        QCOMPARE(verdict.keyed, 1u);
        // Without the key: the links and numbers checked, and said to be no full check.
        verdict = verifyJournal(dir);
        // intact() and fullyChecked() answer different questions. Without the key nothing is found
        // wrong, yet one of the three hashes could not be computed, so the check must not pass for
        // a full one.
        QVERIFY(verdict.intact());
        QVERIFY(!verdict.fullyChecked());
        QCOMPARE(verdict.unchecked, 1u);
        QCOMPARE(verdict.text().section(u'\n', 0, 0),
                 QStringLiteral("keyed: 3 records, their links and numbers intact, but the hashes "
                                "of 1 keyed records cannot be checked without the journal's key "
                                "(--key-file): not a full check"));
        // A wrong key cannot be told from an edited record, as in both cases the HMAC differs, so
        // the message names both causes.
        verdict = verifyJournal(dir, {"another key, long enough", {}});
        QVERIFY(verdict.why.endsWith("or it was keyed with another key"));
        QCOMPARE(readJournal(dir, {}, 10).size(), 3);

        // A key file that cannot be used fails every append until it can: nothing is written
        // without the key asked for.
        const QString keyPath = tmp.filePath("service.key");
        JournalWriter fromFile(dir, 0);
        fromFile.setKeyFile(keyPath);
        JournalRecord next = lightChange(at(0, 10), "button 2", "0100", "0000");
        // The file does not exist yet. The same writer object is used again below, which shows
        // that a failed key read is tried anew at the next append.
        QVERIFY(!fromFile.append(next));
        QVERIFY(fromFile.errorString().startsWith("Cannot read the journal key file " + keyPath));
        writeFile(keyPath, testKey() + '\n');
        // The rights are set explicitly because those of a new file depend on the umask, and a key
        // file that every user can read is refused.
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY2(fromFile.append(next), qPrintable(fromFile.errorString()));
        // Number 4 follows the three records above: the failed append used up no number.
        QCOMPARE(next.seq, 4u);
        QVERIFY(verifyJournal(dir, {testKey(), {}}).intact());
    }

    // The first two rows sit on either side of the limit: 16 bytes are accepted, 15 are not. The
    // line end is not counted as part of the key, be it "\n" or "\r\n".
    void keyFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("error");
        const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("a line") << QByteArray("0123456789abcdef\r\n") << owner
                                << QByteArray("0123456789abcdef") << "";
        QTest::newRow("too short") << QByteArray("0123456789abcde\n") << owner << QByteArray()
                                   << "holds fewer than 16 bytes";
        QTest::newRow("readable by every user")
            << QByteArray("0123456789abcdef") << int(owner | QFile::ReadOther) << QByteArray()
            << "can be read by every user";
        // Permissions of 0 tell keyFile() not to create the file at all.
        QTest::newRow("missing") << QByteArray() << 0 << QByteArray() << "Cannot read";
    }

    void keyFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, permissions);
        QFETCH(QByteArray, key);
        QFETCH(QString, error);
        // Named after the data row, since the temporary folder is shared by all rows and a file
        // left by one must not be found by the "missing" row.
        const QString path = tmp.filePath("key-" + QString::fromLatin1(QTest::currentDataTag()));
        if (permissions != 0) {
            writeFile(path, bytes);
            QVERIFY(QFile::setPermissions(path, QFile::Permissions(permissions)));
        }
        const JournalKeyRead read = readJournalKeyFile(path);
        QCOMPARE(read.key, key);
        // An empty expected text means that no error may be reported; otherwise the message has to
        // contain it.
        QVERIFY2(error.isEmpty() ? read.error.isEmpty() : read.error.contains(error),
                 qPrintable(read.error));
    }

    // Refused writes: the first of a source and cause at once, the rest of its minute as one
    // record with their count, then nothing while none come.
    void refusalDigest() {
        QDateTime now = at(0, 8);
        // A window of one minute, room for two pairs of source and cause, and a clock that reads
        // the local variable by reference, so assigning to "now" moves the digest's time.
        RefusalDigest digest({std::chrono::minutes(1), 2, [&now] { return now; }});
        // Gives -1 when there is no record, which keeps "nothing to write" apart from any real
        // count.
        const auto counted = [](const std::optional<JournalRecord>& r) {
            return r ? int(std::get<qint64>(r->facts.value("count"))) : -1;
        };
        const std::optional<JournalRecord> first =
            digest.refused("http 10.0.0.7", "401 wrong token");
        QVERIFY(first);
        QCOMPARE(first->kind, JournalKind::Refusal);
        QCOMPARE(first->event, QStringLiteral("refused"));
        QCOMPARE(first->source, QStringLiteral("http 10.0.0.7"));
        QCOMPARE(first->detail, QStringLiteral("401 wrong token"));
        QCOMPARE(counted(first), 1);
        // The same source with another cause is a pair of its own, so its first refusal is
        // reported at once. Both places are now taken.
        QCOMPARE(counted(digest.refused("http 10.0.0.7", "403 not allowed")), 1);
        // 7600 steps of 5 ms make 38 seconds, so the whole flood stays inside the first minute and
        // not one of these calls yields a record.
        for (int i = 0; i < 7600; ++i) {
            now = now.addMSecs(5);
            QVERIFY(!digest.refused("http 10.0.0.7", "401 wrong token"));
        }
        // A third source, beyond the pairs held, counts under "other sources".
        QCOMPARE(digest.refused("http 10.0.0.9", "401 wrong token")->source,
                 RefusalDigest::OtherSources);
        QVERIFY(digest.due().isEmpty());

        now = at(0, 8, 1);
        QList<JournalRecord> due = digest.due();
        // The 403 pair had nothing after its first refusal, so it gives no record here. The 7600
        // leave out the one already reported at 08:00, and "first" is therefore the first one
        // held, at 08:00:00.005.
        QCOMPARE(due.size(), 1);
        QCOMPARE(counted(due.first()), 7600);
        QCOMPARE(due.first().facts.value("first"),
                 JournalFact(at(0, 8).addMSecs(5).toString(Qt::ISODateWithMs)));
        now = at(0, 8, 2);
        QVERIFY(digest.due().isEmpty()); // nothing came: forgotten
        // Since the pair was forgotten after a quiet minute, it starts over: the first refusal is
        // reported at once and the next one held, until flush() hands it out before its minute is
        // over.
        QCOMPARE(counted(digest.refused("http 10.0.0.7", "401 wrong token")), 1);
        QVERIFY(!digest.refused("http 10.0.0.7", "401 wrong token"));
        due = digest.flush();
        QCOMPARE(due.size(), 1);
        QCOMPARE(counted(due.first()), 1);
        QVERIFY(digest.flush().isEmpty());

        // A refusal after the window passed, before due() was asked, closes the window: its
        // record counts the refusals held and itself.
        now = at(0, 9);
        QCOMPARE(counted(digest.refused("http 10.0.0.7", "401 wrong token")), 1);
        // The window opened at 09:00:00 and two refusals are held from 09:00:10. The next comes at
        // 09:01:10, past the minute, and is returned with a count of 2 + 1 = 3.
        now = now.addSecs(10);
        QVERIFY(!digest.refused("http 10.0.0.7", "401 wrong token"));
        QVERIFY(!digest.refused("http 10.0.0.7", "401 wrong token"));
        now = now.addSecs(60);
        const std::optional<JournalRecord> closing =
            digest.refused("http 10.0.0.7", "401 wrong token");
        QCOMPARE(counted(closing), 3);
        QCOMPARE(closing->facts.value("first"),
                 JournalFact(at(0, 9).addSecs(10).toString(Qt::ISODateWithMs)));
        QVERIFY(digest.flush().isEmpty()); // nothing held after it

        // Its records go into the journal like any other, and verify.
        JournalWriter writer(dir, 0);
        // A copy, because append() fills in the number and the hashes and "first" is const.
        JournalRecord record = *first;
        QVERIFY(writer.append(record));
        QVERIFY(verifyJournal(dir).intact());
        QCOMPARE(eventsOf(dir), QStringList{"refusal refused"});
    }

    // A whole record whose line end was lost is a record; the next starts on a new line.
    void recordWithoutLineEndIsWhole() {
        writeJournalDays(dir, 1, 2);
        const QString file = QDir(dir).filePath("2025-03-04.jsonl");
        // Takes off only the final line end. The last record is still complete, so the writer has
        // to add the missing end but must not write a torn note: three lines and no torn place are
        // expected.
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
            // Written with pruning off and from the oldest day to the newest. The order matters,
            // as a record older than the newest file would go into that file instead of its own.
            // The records get the numbers 1 to 4.
            JournalWriter writer(dir, 0);
            for (const int day : {-400, -366, -365, -10}) {
                JournalRecord r = lightChange(at(day, 8), "button 1", "0000", "0100");
                QVERIFY(writer.append(r));
            }
        }
        writeFile(QDir(dir).filePath("notes.txt"), "kept");
        // With 365 days kept, a write on day 0 removes the files of days -400 and -366. Day -365
        // is exactly at the limit and stays.
        JournalWriter writer(dir, 365);
        QVERIFY(writer.open());
        JournalRecord today = lightChange(at(0, 8), "button 1", "0100", "0000");
        QVERIFY(writer.append(today));
        QCOMPARE(journalFiles(dir), QStringList({journalFileName(journalDay0().addDays(-365)),
                                                 journalFileName(journalDay0().addDays(-10)),
                                                 journalFileName(journalDay0())}));
        QVERIFY(QFile::exists(QDir(dir).filePath("notes.txt")));
        // The pruning is recorded before the record, naming what went.
        const QList<JournalRecord> records = readJournal(dir, {}, 100);
        // Left are records 3 and 4, the pruning record 5 and today's record 6.
        QCOMPARE(records.size(), 4);
        const std::optional<JournalPruned> pruned = prunedOf(records[2]);
        QVERIFY(pruned);
        QCOMPARE(pruned->files, 2);
        QCOMPARE(pruned->first, journalFileName(journalDay0().addDays(-400)));
        QCOMPARE(pruned->last, journalFileName(journalDay0().addDays(-366)));
        QCOMPARE(pruned->lastSeq, 2u);
        // The pruning record keeps the hash of the last record removed, which is what record 3
        // names as its predecessor. This lets the verifier accept a chain that no longer starts at
        // record 1.
        QCOMPARE(pruned->lastHash, records[0].prev);
        JournalVerdict verdict = verifyJournal(dir);
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        QCOMPARE(verdict.firstSeq, 3u);
        QVERIFY2(verdict.text().contains(
                     QStringLiteral("the chain starts at record 3, after records up to 2 pruned "
                                    "(2 files, %1 to %2)")
                         .arg(pruned->first, pruned->last)),
                 qPrintable(verdict.text()));
        // Each pruning is told, as its record says it.
        QVERIFY2(
            verdict.text().contains(
                QStringLiteral("record %1 (%2) tells of files pruned: 2 files, %3 to %4, "
                               "records up to 2")
                    .arg(records[2].seq)
                    .arg(records[2].time.toString(Qt::ISODateWithMs), pruned->first, pruned->last)),
            qPrintable(verdict.text()));

        // A new day removes what has grown too old since; the newest pruning is the one the
        // oldest record kept must follow.
        JournalRecord r = lightChange(at(1, 8), "button 1", "0100", "0000");
        // Seen from day 1, the file of day -365 is 366 days old and goes too, and with it record
        // 3. The oldest record is now 4, and there are two prunings to tell of.
        QVERIFY(writer.append(r));
        QCOMPARE(journalFiles(dir), QStringList({journalFileName(journalDay0().addDays(-10)),
                                                 journalFileName(journalDay0()),
                                                 journalFileName(journalDay0().addDays(1))}));
        verdict = verifyJournal(dir);
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        QCOMPARE(verdict.firstSeq, 4u);
        QCOMPARE(verdict.prunings.size(), 2);
        QCOMPARE(verdict.prunings.last().what.first, journalFileName(journalDay0().addDays(-365)));
    }

    // One holder of a journal folder at a time; the lock goes with its holder.
    void lockKeepsOneWriter() {
        // Held by pointer so that the test can end the first holder early and see the lock come
        // free.
        auto first = std::make_unique<JournalLock>(dir);
        QVERIFY2(first->take(), qPrintable(first->error()));
        QVERIFY(QFile::exists(QDir(dir).filePath(JournalLock::FileName)));
        // Two lock objects in one process already exclude each other, so no second program is
        // needed, and the process named in the message is the test itself.
        JournalLock second(dir);
        QVERIFY(!second.take());
        QVERIFY(second.heldElsewhere());
        QCOMPARE(second.error(),
                 QStringLiteral("Another program keeps the journal in %1 (process %2): two "
                                "stations on one journal would break its chain (a second station "
                                "on the same settings file?)")
                     .arg(dir)
                     .arg(QCoreApplication::applicationPid()));
        first.reset();
        QVERIFY2(second.take(), qPrintable(second.error()));
        QVERIFY(journalFiles(dir).isEmpty()); // the lock file is none of the journal's

        // A folder that cannot be made: an error, not another holder.
        writeFile(tmp.filePath("plain"), "x");
        // The parent of this path is a plain file, so the folder cannot be made. heldElsewhere()
        // has to stay false, or the user would be sent looking for a second station that does not
        // exist.
        JournalLock blocked(tmp.filePath("plain/journal"));
        QVERIFY(!blocked.take());
        QVERIFY(!blocked.heldElsewhere());
        QVERIFY(blocked.error().contains("plain/journal"));
    }

    // The clock went back across midnight: the records go on in the newest file.
    void clockGoingBackStaysInNewestFile() {
        JournalWriter writer(dir, 0);
        // The first record is at 00:05 on 2025-03-05, the second six minutes earlier on the day
        // before. The second does not open a file for 2025-03-04, as the files in name order would
        // then no longer give the records in chain order.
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
        // On Linux a write to /dev/full fails for lack of space while opening it succeeds, so the
        // error arises in the write itself. The folder is made first because the link needs a
        // place to stand.
        QVERIFY(QFile::link("/dev/full", QDir(dir).filePath("2025-03-04.jsonl")));
        JournalWriter writer(dir, 0);
        QVERIFY(writer.open());
        QVERIFY(!writer.append(r));
        QVERIFY2(writer.errorString().startsWith("Cannot write " + dir + "/2025-03-04.jsonl"),
                 qPrintable(writer.errorString()));
        // A failed write must leave number and hash where they were. Otherwise the next record
        // would name a predecessor that is not on disk, and the chain would have a gap.
        QCOMPARE(writer.lastSeq(), 0u);
        // The next day's file can be written; the chain starts as if nothing had been.
        JournalRecord next = lightChange(at(1, 8), "button 1", "0000", "0100");
        QVERIFY2(writer.append(next), qPrintable(writer.errorString()));
        QCOMPARE(next.seq, 1u);
        QCOMPARE(next.prev, journalGenesisHash());
    }

    // Three days of three records, at 08:00, 08:10 and 08:20 UTC. A number means "after this
    // record" and leaves that record out, while a day or time means "from here on" and includes
    // it: 08:10 on the second day starts with record 5.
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
        // 10:10 at +02:00 is 08:10 UTC, so the zone in the text has to be applied; the row above
        // has none and is read as UTC.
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
        // The torn line claims number 4, which the first record of the next file really has. The
        // reader has to pass over it without taking it for record 4 or stopping at it.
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
        // At 8 h 5 min behind UTC the local day runs from 08:05 UTC to 08:05 UTC of the next day.
        // Record 4 at 08:00 is too early, and record 7 at 08:00 of the next day still belongs to
        // it.
        QTest::newRow("west: into the next UTC day")
            << second << -8 * 60 - 5 << QList<int>{5, 6, 7} << 2;
        // At exactly 8 hours the day runs from 08:00 to 08:00 UTC: its start is included and its
        // end is not, so record 4 is in and record 7 is out.
        QTest::newRow("west: a record at midnight is the day's, the next midnight's not")
            << second << -8 * 60 << QList<int>{4, 5, 6} << 2;
        // Ten hours ahead, the local day begins at 14:00 UTC on the day before, for which there is
        // no file. The file count can exceed the files that gave records: three are expected here,
        // though all the records come from one.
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

        // The offset column is in minutes and QTimeZone takes seconds, hence the factor 60.
        const JournalDay read = readJournalDay(dir, day, QTimeZone(utcOffsetMinutes * 60));
        QList<int> got;
        for (const JournalRecord& r : read.records)
            got << int(r.seq);
        QCOMPARE(got, seqs);
        QCOMPARE(read.files.size(), files);
        const QList<JournalPlace> torn{{"2025-03-05.jsonl", 4}};
        // The torn line is expected wherever files were read, even in the row whose records all
        // come from the file before it.
        QCOMPARE(read.unreadable, files > 0 ? torn : QList<JournalPlace>{});
    }

    // Text that is neither a record number nor a date is refused instead of being read as "from
    // the start". A month 13 and a negative number have nearly the right form and must fail too.
    void sinceThatIsNeither() {
        QVERIFY(!JournalSince::parse(u"yesterday"));
        QVERIFY(!JournalSince::parse(u"2025-13-01"));
        QVERIFY(!JournalSince::parse(u"-3"));
    }
};

// Runs the private slots as tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
