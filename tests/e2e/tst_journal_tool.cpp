#include "journal/JournalFiles.h"
#include "journal/JournalRecord.h"
#include "support/Files.h"
#include "support/Journals.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString output; // standard output, then standard error
};

ToolRun runTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral(KELVARIN_JOURNAL_TOOL), arguments);
    ToolRun run;
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    return run;
}

enum class Tamper {
    None,
    EditField,
    EditAndRehash,
    RemoveLine,
    SwapLines,
    RemoveFile,
    TornLastLine,
    CutLineInTheMiddle,
};

// Lines of a day file, changed and written back whole.
void editLines(const QString& path, const std::function<void(QByteArrayList&)>& edit) {
    QByteArrayList lines = fileBytes(path).split('\n');
    lines.removeLast(); // after the last line end
    edit(lines);
    writeFile(path, lines.join('\n') + '\n');
}

} // namespace

Q_DECLARE_METATYPE(Tamper)

// The journal tool as the operator runs it, on a journal of three days of four light changes
// (records 1-4 on 2025-03-04, 5-8 on 03-05, 9-12 on 03-06).
class JournalToolTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString dir;
    QList<JournalRecord> written;

    QString day(int n) const {
        return QDir(dir).filePath(journalFileName(journalDay0().addDays(n)));
    }

private Q_SLOTS:
    void init() {
        QVERIFY(tmp.isValid());
        dir = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') +
                           QTest::currentTestFunction());
        written = writeJournalDays(dir, 3, 4);
        QCOMPARE(written.size(), 12);
    }

    void verify_data() {
        QTest::addColumn<Tamper>("tamper");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("intact") << Tamper::None << 0 << "12 records, chain intact\n";
        QTest::newRow("an edited field")
            << Tamper::EditField << 1
            << "2025-03-05.jsonl line 2: record 6 does not match its hash: its content was "
               "changed\n5 records before it chain intact";
        QTest::newRow("an edited field with its hash made anew")
            << Tamper::EditAndRehash << 1
            << "2025-03-05.jsonl line 3: record 7 does not follow record 6 before it";
        QTest::newRow("a removed line")
            << Tamper::RemoveLine << 1
            << "2025-03-05.jsonl line 2: record 7 does not follow record 5 before it";
        QTest::newRow("two lines swapped")
            << Tamper::SwapLines << 1
            << "2025-03-05.jsonl line 2: record 7 does not follow record 5 before it";
        QTest::newRow("a file removed from the middle")
            << Tamper::RemoveFile << 1
            << "2025-03-06.jsonl line 1: record 9 does not follow record 4, the last of "
               "2025-03-04.jsonl";
        QTest::newRow("a torn last line")
            << Tamper::TornLastLine << 0
            << "11 records, chain intact\n2025-03-06.jsonl line 4: torn (a write cut short, no "
               "whole record)\n";
        QTest::newRow("a line cut short in the middle")
            << Tamper::CutLineInTheMiddle << 1
            << "2025-03-05.jsonl line 2: not a whole record, and the record after it does not "
               "follow the one before it";
    }

    void verify() {
        QFETCH(Tamper, tamper);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        switch (tamper) {
        case Tamper::None:
            break;
        case Tamper::EditField:
            editLines(day(1), [](QByteArrayList& l) {
                l[1].replace("\"new\":\"0100\"", "\"new\":\"0101\"");
            });
            break;
        case Tamper::EditAndRehash:
            editLines(day(1), [](QByteArrayList& l) {
                JournalRecord r = parseJournalLine(l[1]).record;
                r.weight.value = 34.5;
                r.hash = journalHashOf(journalContent(r));
                l[1] = journalLine(r);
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
            writeFile(day(2), fileBytes(day(2)).chopped(120));
            break;
        case Tamper::CutLineInTheMiddle:
            editLines(day(1), [](QByteArrayList& l) { l[1].truncate(80); });
            break;
        }
        const ToolRun run = runTool({QStringLiteral("verify"), dir});
        QVERIFY2(run.output.contains(says), qPrintable(run.output));
        QCOMPARE(run.exitCode, exitCode);
        if (tamper == Tamper::None)
            QVERIFY(run.output.contains("last hash " + written.last().hash));
    }

    // The records after record 10, as a table; the folder given or "journal" in the working
    // directory.
    void show() {
        const ToolRun run =
            runTool({QStringLiteral("show"), QStringLiteral("--since"), QStringLiteral("10"), dir});
        QCOMPARE(run.exitCode, 0);
        const QStringList rows = run.output.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].startsWith("seq  time (UTC)"));
        QVERIFY2(rows[1].contains(QRegularExpression(
                     "^11   2025-03-06 08:20:00.000  light  change  button 3  0000 → 0100  "
                     "Success  1234.50  42 +yes +yes +120$")),
                 qPrintable(rows[1]));
        QVERIFY(rows[2].startsWith("12 "));

        const ToolRun byTime = runTool({"show", "--since", "2025-03-06T08:30:00Z", dir});
        QCOMPARE(byTime.output.split(u'\n', Qt::SkipEmptyParts).size(), 2);
    }

    void badUse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("no command") << QStringList() << "say verify or show";
        QTest::newRow("unknown command") << QStringList{"check"} << "unknown command check";
        QTest::newRow("no such folder") << QStringList{"verify", "/nonexistent/journal"}
                                        << "no journal folder /nonexistent/journal";
        QTest::newRow("since neither") << QStringList{"show", "--since", "soon"}
                                       << "--since soon is neither a record number nor a time";
    }

    void badUse() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        const ToolRun run = runTool(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.output.contains(says), qPrintable(run.output));
    }
};

QTEST_GUILESS_MAIN(JournalToolTest)
#include "tst_journal_tool.moc"
