// The operator log on its own: what it keeps, what it saves, and what the reader sees while
// old lines go.

#include "ui/OperatorLog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

using namespace kelvarin;

namespace {

// "000042xxx...": numbered lines of a given length, to tell what was kept.
QString numbered(int i, int length) {
    return QString::number(i).rightJustified(6, QLatin1Char('0')) +
           QString(length - 6, QLatin1Char('x'));
}

int numberOf(const QString& line) {
    return line.left(6).toInt();
}

// The lines run from `first` to `last` without a gap or a repeat.
bool consecutive(const QStringList& lines, int first, int last) {
    if (lines.size() != last - first + 1)
        return false;
    for (int i = 0; i < lines.size(); ++i)
        if (numberOf(lines[i]) != first + i)
            return false;
    return true;
}

// The line at the top of the view.
QString topLine(const OperatorLog& log) {
    return log.cursorForPosition(QPoint(4, 4)).block().text();
}

} // namespace

class OperatorLogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The log keeps at least the newest 100,000 lines; the oldest go first, a batch at a
    // time once 10,000 more have come.
    void keepsTheNewestLines() {
        OperatorLog log;
        const int full = OperatorLog::Lines + OperatorLog::TrimLines;
        for (int i = 1; i <= full; ++i)
            log.appendLine(QString::number(i));
        QCOMPARE(log.lineCount(), full);
        QCOMPARE(log.lines().first(), QStringLiteral("1"));

        log.appendLine(QString::number(full + 1));
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), OperatorLog::Lines);
        QCOMPARE(lines.first(), QString::number(full + 1 - OperatorLog::Lines + 1));
        QCOMPARE(lines.last(), QString::number(full + 1));
    }

    // Long lines (hex dumps of 1024-byte blocks) are bounded by characters as well: the
    // log stays within its budget and keeps the newest lines; only the newest eighth of the
    // budget is on screen.
    void longLinesStayWithinTheBudget() {
        OperatorLog log;
        log.setCharBudgetForTests(300000);
        const int total = int(log.charBudget()) / 3000 * 2;
        for (int i = 1; i <= total; ++i)
            log.appendLine(numbered(i, 3006));
        QVERIFY(log.characterCount() <= log.charBudget());
        QVERIFY(log.document()->characterCount() <= log.charBudget() / 8);
        const QStringList lines = log.lines();
        QVERIFY(lines.size() > total / 4);
        QCOMPARE(numberOf(lines.last()), total);
        const int first = numberOf(lines.first());
        QCOMPARE(first + lines.size() - 1, total); // nothing lost between the first and last
    }

    // A line longer than the whole budget stays while it is the newest, and goes as soon as
    // another comes.
    void lineLongerThanTheBudget() {
        OperatorLog log;
        log.setCharBudgetForTests(1000);
        log.appendLine(QStringLiteral("a"));
        const QString huge(5000, QLatin1Char('h'));
        log.appendLine(huge);
        QCOMPARE(log.lines(), QStringList{huge});
        log.appendLine(QStringLiteral("b"));
        QCOMPARE(log.lines(), QStringList{"b"});
    }

    // Saved, the lines off screen come first, in order, each ended by CR LF like the rest.
    void textOfLinesOffAndOnScreen() {
        OperatorLog log;
        log.setCharBudgetForTests(8000); // a thousand characters on screen
        for (int i = 1; i <= 30; ++i)
            log.appendLine(numbered(i, 100));
        QVERIFY(log.document()->blockCount() < 30);
        QCOMPARE(log.lineCount(), 30);
        const QStringList lines = log.lines();
        QVERIFY(consecutive(lines, 1, 30));
        QCOMPARE(log.text(), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }

    void replacingTheDocumentStartsANewLog_data() {
        QTest::addColumn<QString>("replacement"); // empty: clear()
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("clear") << QString() << QStringList();
        QTest::newRow("set text") << QStringLiteral("p\nq") << QStringList{"p", "q"};
    }

    // Clearing the log or setting its text leaves nothing of the lines off screen.
    void replacingTheDocumentStartsANewLog() {
        QFETCH(QString, replacement);
        QFETCH(QStringList, lines);
        OperatorLog log;
        log.setCharBudgetForTests(8000);
        for (int i = 1; i <= 30; ++i)
            log.appendLine(numbered(i, 100));
        QVERIFY(log.document()->blockCount() < 30);

        if (replacement.isEmpty())
            log.clear();
        else
            log.setPlainText(replacement);
        QCOMPARE(log.lines(), lines);
        QCOMPARE(log.text(),
                 lines.isEmpty() ? QString() : lines.join("\r\n") + QStringLiteral("\r\n"));

        log.appendLine(QStringLiteral("x"));
        QCOMPARE(log.lines(), lines + QStringList{"x"});
    }

    // When old lines leave the screen, a reader scrolled up keeps the same lines in view,
    // and a reader at the bottom stays at the bottom.
    void viewStaysPutWhileOldLinesGo() {
        OperatorLog log;
        log.setCharBudgetForTests(80000); // 10,000 characters, about a hundred lines, on screen
        log.resize(425, 127);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        int next = 1;
        auto append = [&](int count) {
            for (int i = 0; i < count; ++i, ++next)
                log.appendLine(numbered(next, 100));
        };
        append(90);
        QScrollBar* bar = log.verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());

        bar->setValue(bar->maximum() - 20);
        const QString top = topLine(log);
        const int onScreenBefore = log.document()->blockCount();
        append(20);
        QVERIFY(log.document()->blockCount() < onScreenBefore + 20); // some went
        QCOMPARE(topLine(log), top);

        bar->setValue(bar->maximum());
        append(20);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(log.document()->lastBlock().text(), numbered(next - 1, 100));
    }
};

QTEST_MAIN(OperatorLogTest)
#include "tst_operatorlog.moc"
