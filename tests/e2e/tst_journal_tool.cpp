/*
 * Runs the journal command-line tool against journals made on disk and checks its text and exit
 * codes. For each data row a fresh three-day journal is written and its records kept in memory.
 * Its files are then damaged, forged or restarted on, and only after that is the tool started on
 * the folder. The file helpers work on raw lines, so damage can be made that the journal's own
 * writer would not produce. The kept records give the hashes as they were before the change, which
 * expected texts and forged records need, so they must be taken before the tampering.
 */
#include "journal/JournalFiles.h"
#include "journal/JournalNotes.h"
#include "journal/JournalRecord.h"
#include "journal/JournalWriter.h"
#include "support/Files.h"
#include "support/Journals.h"
#include "support/ProgramRun.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// Names the change that one row of verify_data() asks for and the switch in verify() carries out.
// Some pairs make the same edit and differ elsewhere: RehashWholeChain and RehashAllAsUnkeyed in
// whether the journal was keyed, RehashFromAKeyedRecord and KeyedRehashedFromARecord in whether
// the tool is given the key. A new value needs both a row and a case, and a place in isKeyed() if
// its journal is keyed but its row has no KEY option.
enum class Tamper {
    None,
    EditField,
    EditAndRehash,
    RemoveLine,
    SwapLines,
    RemoveFile,
    TornLastLine,
    CutLineInTheMiddle,
    RemoveLastRecord,
    RemoveLastFourRecords,
    CutLastRecord,
    BlankLineInTheMiddle,
    FakeTornLineInTheMiddle,
    RemoveFirstThreeLinesOfOldest,
    RemoveFirstThreeLinesOfMiddle,
    EmptyMiddleFile,
    EmptyNewestFile,
    RemoveOldestFile,
    PruneByKeepDays,
    TornLineThenRestart,
    RehashWholeChain,
    RehashFromAKeyedRecord,
    RehashAllAsUnkeyed,
    KeyedUntouched,           // a keyed journal, as written
    KeyedRehashedFromARecord, // a keyed journal, rehashed from record 6 on
    TwoTornLinesAtTheEnd,
    BreakRecordInIntactChain,
    ForgedPruning, // the oldest file removed and a "pruned" record appended for it
};

// A record of the journal's own, chained after `last` and hashed without a key, as a forger
// without the key would append it on day 2 at 13:00.
QByteArray forgedNoteAfter(JournalRecord note, const JournalRecord& last) {
    note.seq = last.seq + 1;
    // This time is part of the text expected of the forged pruning rows
    // (2025-03-06T13:00:00.000Z), so the two must change together.
    note.time = QDateTime(journalDay0().addDays(2), QTime(13, 0), Qt::UTC);
    note.prev = last.hash;
    // The hash is made from the record's content, so it comes after the number, time and link are
    // in place.
    note.hash = journalHashOf(journalContent(note));
    return journalLine(note);
}

// Every record from line `from` of the journal's files on, made anew with its `prev` and a
// plain SHA-256: what a forger without the key can do. `edit` changes the first of them.
void rehashFrom(const QString& dir, const QString& file, int from,
                const std::function<void(JournalRecord&)>& edit) {
    // The hash of the record just passed. It lives outside the file loop because the chain runs on
    // from one day file into the next.
    QByteArray prev;
    bool started = false;
    for (const QString& name : journalFiles(dir)) {
        const QString path = QDir(dir).filePath(name);
        QByteArrayList lines = fileBytes(path).split('\n');
        // split() leaves an empty piece after the last line end; it is dropped here and the line
        // end put back on writing. A file without that line end would lose its last line instead.
        lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            JournalRecord r = parseJournalLine(lines[i]).record;
            if (!started && name == file && i + 1 == from) {
                started = true;
                edit(r);
            } else if (started) {
                r.prev = prev;
            }
            if (started) {
                // The mark must go before the line is made anew: the new hash is a plain one, and
                // the record is to be read as unkeyed.
                r.keyed = false;
                r.hash = journalHashOf(journalContent(r));
                lines[i] = journalLine(r);
            }
            // Taken after the rewriting above, so the next record links to the new hash and not to
            // the one it replaced.
            prev = r.hash;
        }
        writeFile(path, lines.join('\n') + '\n');
    }
}

// Lines of a day file, changed and written back whole.
void editLines(const QString& path, const std::function<void(QByteArrayList&)>& edit) {
    QByteArrayList lines = fileBytes(path).split('\n');
    lines.removeLast(); // after the last line end
    edit(lines);
    writeFile(path, lines.join('\n') + '\n');
}

} // namespace

// Lets QTest carry a Tamper in a data column. The macro has to stand at global scope, so it comes
// after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Tamper)

// The journal tool as the operator runs it, on a journal of three days of four light changes
// (records 1-4 on 2025-03-04, 5-8 on 03-05, 9-12 on 03-06).
class JournalToolTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // The journal folder of the current row, set by init(); day() and the tampering build their
    // paths from it.
    QString dir;
    // The records as first written, before any change to the files. Index and number differ by
    // one: written[3] is record 4.
    QList<JournalRecord> written;
    // The journal is keyed with exactly these bytes, while keyFile() puts a line end after them in
    // the file.
    const QByteArray key = QByteArrayLiteral("a key of the journal, 32 bytes..");

    // Day 0 is the oldest file, with records 1-4, and day 2 the newest, with records 9-12.
    QString day(int n) const {
        return QDir(dir).filePath(journalFileName(journalDay0().addDays(n)));
    }

    // A key file readable by its owner only.
    QString keyFile() {
        const QString path = tmp.filePath(QStringLiteral("journal.key"));
        writeFile(path, key + '\n');
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // Looks for the placeholder KEY as a whole option, so it must be asked before verify() puts
    // the real path in its place. The tampers named here get a keyed journal whatever the options,
    // which is how a row can have a keyed journal and give the tool no key.
    bool isKeyed(Tamper tamper, const QStringList& options) const {
        return options.contains("KEY") || tamper == Tamper::RehashAllAsUnkeyed ||
               tamper == Tamper::KeyedUntouched || tamper == Tamper::KeyedRehashedFromARecord;
    }

    // Appends a light change on day `n` as the program started again would.
    void appendAsRestarted(int n, int keepDays = 0) {
        // A new writer on the existing folder has to find the end of the chain from the files, as
        // after a restart. It may add a record of its own before the light change: the rows that
        // use this expect two more records, not one.
        JournalWriter writer(dir, keepDays);
        JournalRecord r = lightChange(QDateTime(journalDay0().addDays(n), QTime(12, 0), Qt::UTC),
                                      QStringLiteral("start-up"), "0100", "0000");
        // A failure here returns from this helper only; the calling test is marked failed but runs
        // on.
        QVERIFY2(writer.append(r), qPrintable(writer.errorString()));
    }

private Q_SLOTS:
    void init() {
        QVERIFY(tmp.isValid());
        // The temporary folder is shared by all tests of the class, so each row gets a subfolder
        // named after its tag and function. Row names must therefore be distinct within a function
        // and hold no slash. A test without data has no tag, and its folder is just the function's
        // name.
        dir = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') +
                           QTest::currentTestFunction());
    }

    // Each way of changing the journal behind the program's back, and what verify says. The
    // options HEAD (the last hash as verify printed it before the change) and KEY (the key
    // file) stand for their values.
    void verify_data() {
        // `says` is a part the output must contain, not the whole of it. The exit codes expected
        // are 0 for a journal that passes, 1 for one found broken and 3 for keyed records that
        // could not be checked; badUse() expects 2 for wrong arguments.
        QTest::addColumn<Tamper>("tamper");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QStringList none;
        const QStringList head{"--expect-head", "HEAD"};
        const QStringList withKey{"--key-file", "KEY"};
        QTest::newRow("intact") << Tamper::None << none << 0 << "12 records, chain intact\n";
        QTest::newRow("intact, the expected hash of the last record")
            << Tamper::None << head << 0 << "the expected hash is record 12's; 0 records after it";
        QTest::newRow("intact and keyed")
            << Tamper::None << withKey << 0 << "12 records, chain intact\n12 records keyed\n";
        QTest::newRow("an edited field")
            << Tamper::EditField << none << 1
            << "2025-03-05.jsonl line 2: record 6 does not match its hash: its content was "
               "changed\n5 records before it chain intact";
        // Record 6 now matches its own new hash, so the fault shows one line later: record 7 still
        // holds the old hash of record 6.
        QTest::newRow("an edited field with its hash made anew")
            << Tamper::EditAndRehash << none << 1
            << "2025-03-05.jsonl line 3: record 7 does not follow record 6 before it";
        QTest::newRow("a removed line")
            << Tamper::RemoveLine << none << 1
            << "2025-03-05.jsonl line 2: record 7 does not follow record 5 before it";
        QTest::newRow("two lines swapped")
            << Tamper::SwapLines << none << 1
            << "2025-03-05.jsonl line 2: record 7 does not follow record 5 before it";
        QTest::newRow("a file removed from the middle")
            << Tamper::RemoveFile << none << 1
            << "2025-03-06.jsonl line 1: record 9 does not follow record 4, the last of "
               "2025-03-04.jsonl";
        QTest::newRow("a torn last line")
            << Tamper::TornLastLine << none << 0
            << "11 records, chain intact\n2025-03-06.jsonl line 4: torn (a write cut short, no "
               "whole record)\n";
        QTest::newRow("a line cut short in the middle")
            << Tamper::CutLineInTheMiddle << none << 1
            << "2025-03-05.jsonl line 2: not a whole record, and no record after it tells of it";
        // Removed from the end: only a hash noted outside tells.
        QTest::newRow("the last record removed")
            << Tamper::RemoveLastRecord << head << 1
            << "the journal: no record has the hash HEAD noted outside it: records from it on "
               "were removed, cut short or changed\n11 records checked";
        QTest::newRow("the last four records removed (the newest file)")
            << Tamper::RemoveLastFourRecords << head << 1
            << "the journal: no record has the hash HEAD noted outside it";
        // The same kind of damage as the torn last line, which passes with exit code 0 when no
        // hash is given. Here the noted hash was record 12's, and no whole record has it any more.
        QTest::newRow("the last record cut short")
            << Tamper::CutLastRecord << head << 1
            << "the journal: no record has the hash HEAD noted outside it";
        // The eight records left are a complete chain in themselves, so without a noted hash this
        // passes.
        QTest::newRow("the last four records removed, no hash noted")
            << Tamper::RemoveLastFourRecords << none << 0 << "8 records, chain intact";
        // Lines that are no record, where a crash leaves none.
        QTest::newRow("a blank line in the middle")
            << Tamper::BlankLineInTheMiddle << none << 1
            << "2025-03-05.jsonl line 3: a blank line (a crash leaves none)";
        QTest::newRow("a fake torn line in the middle")
            << Tamper::FakeTornLineInTheMiddle << none << 1
            << "2025-03-05.jsonl line 3: not a whole record, and no record after it tells of it";
        QTest::newRow("a torn last line, then the program started again")
            << Tamper::TornLineThenRestart << none << 0
            << "13 records, chain intact\n2025-03-06.jsonl line 4: torn (a write cut short, no "
               "whole record)\nlast hash";
        // The start of the chain and whole files.
        QTest::newRow("the first three lines of the oldest file removed")
            << Tamper::RemoveFirstThreeLinesOfOldest << none << 1
            << "2025-03-04.jsonl line 1: record 4 is not the first record ever, and no record of "
               "pruning tells of the records before it: records or files removed";
        QTest::newRow("the first three lines of a file removed")
            << Tamper::RemoveFirstThreeLinesOfMiddle << none << 1
            << "2025-03-05.jsonl line 1: record 8 does not follow record 4, the last of "
               "2025-03-04.jsonl";
        QTest::newRow("the oldest file removed")
            << Tamper::RemoveOldestFile << none << 1
            << "2025-03-05.jsonl line 1: record 5 is not the first record ever";
        // The four records of day 0 go and two are added: 12 - 4 + 2 = 10. Unlike the row before,
        // a record of the pruning accounts for the missing start, so the exit code is 0.
        QTest::newRow("the oldest file pruned by KeepDays")
            << Tamper::PruneByKeepDays << none << 0
            << "10 records, chain intact\nthe chain starts at record 5, after records up to 4 "
               "pruned (1 files, 2025-03-04.jsonl to 2025-03-04.jsonl)";
        QTest::newRow("a file emptied")
            << Tamper::EmptyMiddleFile << none << 1
            << "2025-03-05.jsonl: holds no whole record: emptied, or its records removed";
        QTest::newRow("the newest file emptied")
            << Tamper::EmptyNewestFile << none << 1
            << "2025-03-06.jsonl: holds no whole record: emptied, or its records removed";
        // Rehashed: without a key only a hash noted outside tells; with one, the forger
        // cannot make keyed hashes.
        QTest::newRow("the whole chain rehashed after an edit")
            << Tamper::RehashWholeChain << head << 1
            << "the journal: no record has the hash HEAD noted outside it";
        QTest::newRow("keyed, rehashed from an edited record on")
            << Tamper::RehashFromAKeyedRecord << withKey << 1
            << "2025-03-05.jsonl line 2: record 6 is not keyed, after keyed records: written "
               "without the key\n5 records before it chain intact";
        QTest::newRow("keyed, every record rehashed without the key")
            << Tamper::RehashAllAsUnkeyed << withKey << 1
            << "the journal: no record is keyed with this key: written without it, or by someone "
               "without it";
        // A keyed journal checked without the key: never a pass that looks like a full check.
        QTest::newRow("keyed, no key given")
            << Tamper::KeyedUntouched << none << 3
            << "keyed: 12 records, their links and numbers intact, but the hashes of 12 keyed "
               "records cannot be checked without the journal's key (--key-file): not a full "
               "check\n";
        // Even without the key the step from keyed record 5 to unkeyed record 6 can be seen, so
        // this is a broken chain (1) and not merely an incomplete check (3).
        QTest::newRow("keyed, rehashed from a record on, no key given")
            << Tamper::KeyedRehashedFromARecord << none << 1
            << "2025-03-05.jsonl line 2: record 6 is not keyed, after keyed records: written "
               "without the key\n5 records before it chain intact\n5 keyed records read without "
               "the journal's key";
        // Only the very last line can be a crash's.
        QTest::newRow("two torn lines at the end")
            << Tamper::TwoTornLinesAtTheEnd << none << 1
            << "2025-03-06.jsonl line 5: not a whole record, and no record after it tells of it";
        // The record's number, link and hash are all right here; its content alone, telling of a
        // break, makes the result 1.
        QTest::newRow("a break record in an intact chain")
            << Tamper::BreakRecordInIntactChain << none << 1
            << "2025-03-06.jsonl line 5: record 13: the program found the end of the journal not "
               "verifying at start (record 12 does not match its hash) and began a new "
               "segment\n12 records before it chain intact\n1 records from there, chain intact";
        // A pruning forged: without a key it cannot be told from one the program made, so
        // verify tells what it says was removed; with a key it cannot be made.
        const QString pruning = "record 13 (2025-03-06T13:00:00.000Z) tells of files pruned: 1 "
                                "files, 2025-03-04.jsonl to 2025-03-04.jsonl, records up to 4";
        // 12 records less the four of day 0, plus the forged one, make 9.
        QTest::newRow("a forged pruning")
            << Tamper::ForgedPruning << none << 0
            << "9 records, chain intact\nthe chain starts at record 5, after records up to 4 "
               "pruned (1 files, 2025-03-04.jsonl to 2025-03-04.jsonl)\n" +
                   pruning;
        // Records 5-12 are left as they were, so the noted hash is still found at record 12, with
        // the forged record 13 as the one after it.
        QTest::newRow("a forged pruning, the expected hash")
            << Tamper::ForgedPruning << head << 0
            << pruning + "\nthe expected hash is record 12's; 1 records after it";
        QTest::newRow("a forged pruning, keyed")
            << Tamper::ForgedPruning << withKey << 1
            << "2025-03-06.jsonl line 5: record 13 is not keyed, after keyed records: written "
               "without the key";
    }

    void verify() {
        QFETCH(Tamper, tamper);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        // Must come before the placeholders are replaced, since isKeyed() looks for the word KEY
        // itself.
        const bool keyed = isKeyed(tamper, options);
        written = writeJournalDays(dir, 3, 4, keyed ? key : QByteArray());
        QCOMPARE(written.size(), 12);
        // Noted before the tampering, as an operator would have noted it; taken afterwards it
        // would match the changed journal.
        const QString lastHash = QString::fromLatin1(written.last().hash);
        // The replacement minds upper and lower case, so --expect-head and --key-file themselves
        // are left alone and only the values change.
        options.replaceInStrings("HEAD", lastHash);
        options.replaceInStrings("KEY", keyFile());
        // The tool repeats the noted hash when it finds no record with it, so the expected text
        // needs the same value.
        says.replace("HEAD", lastHash);
        const auto editNew = [](JournalRecord& r) { r.newState = QStringLiteral("1111"); };
        switch (tamper) {
        case Tamper::None:
            break;
        case Tamper::EditField:
            editLines(day(1), [](QByteArrayList& l) {
                // The new value has the same length and the line stays valid JSON, so only the
                // hash can tell. If the old text were not in the line, replace() would change
                // nothing and the row would fail.
                l[1].replace("\"new\":\"0100\"", "\"new\":\"0101\"");
            });
            break;
        case Tamper::EditAndRehash:
            editLines(day(1), [](QByteArrayList& l) {
                JournalRecord r = parseJournalLine(l[1]).record;
                r.weight.value = 34.5;
                // The hash is made after the weight is changed, so record 6 is consistent in
                // itself.
                r.hash = journalHashOf(journalContent(r));
                l[1] = journalLine(r);
                // Makes sure the row tests the link to record 7 and not a badly made line. A
                // failure leaves only this lambda, not verify().
                QCOMPARE(parseJournalLine(l[1]).status, JournalLineStatus::Whole);
            });
            break;
        case Tamper::RemoveLine:
            editLines(day(1), [](QByteArrayList& l) { l.removeAt(1); });
            break;
        case Tamper::SwapLines:
            editLines(day(1), [](QByteArrayList& l) { l.swapItemsAt(1, 2); });
            break;
        case Tamper::RemoveFile:
            QVERIFY(QFile::remove(day(1)));
            break;
        case Tamper::TornLastLine:
            // The cut takes the file's last line end and the tail of record 12. It must stay
            // shorter than that line, or record 11 would be hurt too and the expected 11 records
            // would not be there.
            writeFile(day(2), fileBytes(day(2)).chopped(120));
            break;
        case Tamper::CutLineInTheMiddle:
            // Unlike a torn last line, this one keeps its line end, because editLines() joins the
            // lines again.
            editLines(day(1), [](QByteArrayList& l) { l[1].truncate(80); });
            break;
        case Tamper::RemoveLastRecord:
            editLines(day(2), [](QByteArrayList& l) { l.removeLast(); });
            break;
        case Tamper::RemoveLastFourRecords:
            QVERIFY(QFile::remove(day(2)));
            break;
        case Tamper::CutLastRecord:
            writeFile(day(2), fileBytes(day(2)).chopped(40));
            break;
        case Tamper::BlankLineInTheMiddle:
            editLines(day(1), [](QByteArrayList& l) { l.insert(2, QByteArray()); });
            break;
        case Tamper::FakeTornLineInTheMiddle:
            // Puts the first 70 bytes of record 7 on a line before the whole record 7. Records 6
            // and 7 still link to each other, so only the extra piece can give the change away.
            editLines(day(1), [](QByteArrayList& l) { l.insert(2, l[2].left(70)); });
            break;
        case Tamper::TornLineThenRestart:
            writeFile(day(2), fileBytes(day(2)).chopped(120));
            appendAsRestarted(2);
            break;
        case Tamper::RemoveFirstThreeLinesOfOldest:
            editLines(day(0), [](QByteArrayList& l) { l.remove(0, 3); });
            break;
        case Tamper::RemoveFirstThreeLinesOfMiddle:
            editLines(day(1), [](QByteArrayList& l) { l.remove(0, 3); });
            break;
        case Tamper::RemoveOldestFile:
            QVERIFY(QFile::remove(day(0)));
            break;
        case Tamper::PruneByKeepDays:
            // Keeping one day while writing on day 2 removes day 0 but leaves day 1, so the chain
            // then starts at record 5. The check below makes sure the pruning took place before
            // the tool is asked about it.
            appendAsRestarted(2, 1);
            QVERIFY(!QFile::exists(day(0)));
            break;
        case Tamper::EmptyMiddleFile:
            // The file stays, with no bytes in it, which the tool reports differently from a
            // missing file.
            writeFile(day(1), {});
            break;
        case Tamper::EmptyNewestFile:
            writeFile(day(2), {});
            break;
        case Tamper::RehashWholeChain:
            // Changing record 1 and rehashing all after it gives a chain without a fault in
            // itself, so only the hash noted before can tell.
            rehashFrom(dir, journalFileName(journalDay0()), 1, editNew);
            break;
        case Tamper::RehashFromAKeyedRecord:
            rehashFrom(dir, journalFileName(journalDay0().addDays(1)), 2, editNew);
            break;
        case Tamper::RehashAllAsUnkeyed:
            // The same change as for RehashWholeChain, but made to a keyed journal, which ends up
            // with no keyed record at all.
            rehashFrom(dir, journalFileName(journalDay0()), 1, editNew);
            break;
        case Tamper::KeyedUntouched:
            break;
        case Tamper::KeyedRehashedFromARecord:
            rehashFrom(dir, journalFileName(journalDay0().addDays(1)), 2, editNew);
            break;
        case Tamper::TwoTornLinesAtTheEnd:
            editLines(day(2), [](QByteArrayList& l) {
                const QByteArray whole = l.last();
                l << whole.left(90) << whole.left(60);
            });
            break;
        case Tamper::BreakRecordInIntactChain:
            editLines(day(2), [this](QByteArrayList& l) {
                // The note claims that record 12 is bad although it is intact, and links to its
                // true hash. The tool is thus tested on the note alone, without a real fault
                // before it.
                l << forgedNoteAfter(breakNote({journalFileName(journalDay0().addDays(2)), 4},
                                               QStringLiteral("record 12 does not match its hash"),
                                               12),
                                     written.last());
            });
            break;
        case Tamper::ForgedPruning:
            QVERIFY(QFile::remove(day(0)));
            editLines(day(2), [this](QByteArrayList& l) {
                const QString gone = journalFileName(journalDay0());
                // Tells of one file, the same name as first and last, with records up to 4. The
                // hash given is that of record 4, the one record 5 holds as its `prev`, so the
                // forged note fits the start of the chain that is left.
                l << forgedNoteAfter(prunedNote({1, gone, gone, 4, written[3].hash}),
                                     written.last());
            });
            break;
        }
        const ProgramRun run =
            journalTool(QStringList{QStringLiteral("verify")} + options + QStringList{dir});
        // Checked before the exit code, so that a failing row prints what the tool said.
        QVERIFY2(run.output.contains(says), qPrintable(run.output));
        QCOMPARE(run.exitCode, exitCode);
        if (tamper == Tamper::None)
            QVERIFY(run.output.contains("last hash " + written.last().hash));
    }

    // At start the program checks the journal's last record: an altered one is reported and
    // a new segment follows it, numbered on (never a number again); the tool reports both.
    void alteredLastRecordAtStart() {
        written = writeJournalDays(dir, 3, 4);
        editLines(day(2), [](QByteArrayList& l) {
            // Alters record 12 and leaves its hash, so the writer started next finds an end of the
            // journal that does not verify.
            l.last().replace("\"new\":\"0100\"", "\"new\":\"0000\"");
        });
        appendAsRestarted(2);
        const QByteArrayList lines = fileBytes(day(2)).split('\n');
        // Four lines from before, the record of the break and the light change, and the empty
        // piece that split() leaves after the last line end.
        QCOMPARE(lines.size(), 4 + 2 + 1);
        // The number is read from the line although record 12 no longer matches its hash, and the
        // new records count on from it. A line without a number gives 0 and fails the comparison.
        QCOMPARE(journalClaimedSeq(lines[3]).value_or(0), 12u);
        QCOMPARE(journalClaimedSeq(lines[4]).value_or(0), 13u);
        QCOMPARE(journalClaimedSeq(lines[5]).value_or(0), 14u);
        const ProgramRun run = journalTool({QStringLiteral("verify"), dir});
        QCOMPARE(run.exitCode, 1);
        // The whole output is compared here, not a part, so any further line would fail the test.
        // The two records of the new segment are 13 and 14.
        QCOMPARE(run.output,
                 QStringLiteral("2025-03-06.jsonl line 4: record 12 does not match its hash: its "
                                "content was changed\n11 records before it chain intact\n"
                                "2025-03-06.jsonl line 5: record 13: the program found the end of "
                                "the journal not verifying at start (record 12 does not match its "
                                "hash) and began a new segment\n2 records from there, chain "
                                "intact\n"));
    }

    // The records after record 10, as a table; the folder given or "journal" in the working
    // directory.
    void show() {
        written = writeJournalDays(dir, 3, 4);
        const ProgramRun run = journalTool(
            {QStringLiteral("show"), QStringLiteral("--since"), QStringLiteral("10"), dir});
        QCOMPARE(run.exitCode, 0);
        const QStringList rows = run.output.split(u'\n', Qt::SkipEmptyParts);
        // The heading and records 11 and 12: --since with a number leaves out that record itself.
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].startsWith("seq  time (UTC)"));
        // In this pattern a space followed by + stands for one or more spaces, so the last columns
        // may be padded to any width; the text before them must match space for space.
        QVERIFY2(rows[1].contains(QRegularExpression(
                     "^11   2025-03-06 08:20:00.000  light  change  button 3  0000 → 0100  "
                     "Success  1234.50  42 +yes +yes +120$")),
                 qPrintable(rows[1]));
        QVERIFY(rows[2].startsWith("12 "));

        const ProgramRun byTime = journalTool({"show", "--since", "2025-03-06T08:30:00Z", dir});
        // The heading and record 12 only; record 11, at 08:20, is before the time given.
        QCOMPARE(byTime.output.split(u'\n', Qt::SkipEmptyParts).size(), 2);
    }

    // Wrong arguments, or a folder or key file that is not there. The rows without a folder must
    // be refused for the argument named in the text and not for a missing journal.
    void badUse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("no command") << QStringList() << "say verify or show";
        QTest::newRow("unknown command") << QStringList{"check"} << "unknown command check";
        QTest::newRow("no such folder") << QStringList{"verify", "/nonexistent/journal"}
                                        << "no journal folder /nonexistent/journal";
        QTest::newRow("since neither") << QStringList{"show", "--since", "soon"}
                                       << "--since soon is neither a record number nor a time";
        QTest::newRow("a head that is no hash") << QStringList{"verify", "--expect-head", "abc"}
                                                << "--expect-head abc is not 64 hex digits";
        QTest::newRow("no key file") << QStringList{"verify", "--key-file", "/nonexistent/key"}
                                     << "Cannot read the journal key file /nonexistent/key";
    }

    void badUse() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        const ProgramRun run = journalTool(arguments);
        // One code for all these rows, distinct from 1 for a broken journal, so a script can tell
        // a wrong call from a failed check.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.output.contains(says), qPrintable(run.output));
    }
};

// Runs the tests without a GUI, so no display is needed. The class is declared in a source file,
// which is why its moc output has to be included after it.
QTEST_GUILESS_MAIN(JournalToolTest)
#include "tst_journal_tool.moc"
