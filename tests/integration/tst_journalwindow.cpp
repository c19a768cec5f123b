// The "Журнал" item of the main window: today's records of the journal of record in a table,
// and what the dialog says when there is nothing to show or a line cannot be read.

#include "journal/JournalFiles.h"
#include "journal/JournalReader.h"
#include "support/Files.h"
#include "support/WindowOnLine.h"
#include "ui/GlyphButton.h"
#include "ui/JournalDialog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>
#include <ctime>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

QString journalOf(const WindowOnLine& w) {
    return w.dir.file(QStringLiteral("journal"));
}

// Opens the journal as the operator does: "Управление" → "Журнал".
JournalDialog* openJournal(MainWindow& form) {
    // Returns the dialog only if it is visible as soon as trigger() returns, so the menu item must
    // show it without blocking. A missing item and a dialog that stayed hidden both give nullptr,
    // which the tests check before using the result.
    for (QAction* item : form.controlMenu->actions()) {
        if (item->text() == QStringLiteral("Журнал")) {
            item->trigger();
            return form.journalDialog->isVisible() ? form.journalDialog : nullptr;
        }
    }
    return nullptr;
}

// Each row as "Событие|Источник|Было|Стало|Доставка".
QStringList rowsOf(const QTableWidget& table) {
    QStringList rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList cells;
        // The time column is left out because it differs on each run. item() returns null for a
        // cell that was never filled, so the dialog has to put an item even in its empty cells.
        for (int column : {JournalDialog::Event, JournalDialog::Source, JournalDialog::Old,
                           JournalDialog::New, JournalDialog::Delivery})
            cells << table.item(row, column)->text();
        rows << cells.join(u'|');
    }
    return rows;
}

// Counts what is already in the file on disk, independently of the dialog, so the tests can wait
// for the records before they open or refresh the table.
qsizetype recordsToday(const WindowOnLine& w) {
    return readJournalDay(journalOf(w), QDate::currentDate()).records.size();
}

// What is done to the journal before the dialog opens: switched off in the settings, today's file
// deleted, or an unfinished line added to that file.
enum class Trouble { JournalOff, NoFileToday, TornLine };

} // namespace

// Lets the enum be a column of the test data. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Trouble)

class JournalWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Kelvarin"));
        // Ten hours east of UTC, so that a time shown in UTC would be seen.
        qputenv("TZ", "XYZ-10");
        // Makes the C library take up the new TZ. POSIX counts the offset westward, so "XYZ-10"
        // means UTC+10, with no summer time.
        tzset();
    }

    // Light buttons pressed on an open line show in the journal, in order, with their
    // sources and states; "Обновить" brings the newer ones, the newest in view.
    void showsTodaysChanges() {
        WindowOnLine w;
        MainWindow& form = *w.form;
        QVERIFY(w.connectPort());
        // From all red, button 2 turns light 1 green, button 10 gives the way to light 2 alone,
        // and button 3 turns light 2 red again, so the state ends where it began.
        for (int button : {2, 10, 3})
            form.lightButton(button)->click();
        // Six records: the program start, the light push at start, the port opening and the three
        // presses.
        QVERIFY(waitUntil([&] { return recordsToday(w) == 6; }, 20000));

        JournalDialog* journal = openJournal(form);
        QVERIFY(journal);
        const QString port = w.line.slavePath();
        const QString allRed = QStringLiteral("1 красный, 2 красный, 3 красный, 4 красный");
        // The push at start comes before the port is opened, hence its "Порт не подключен", while
        // the three presses were delivered on the open line.
        QCOMPARE(rowsOf(*journal->Table),
                 (QStringList{"Запуск программы||||",
                              "Смена сигналов|запуск программы|" + allRed + "|" + allRed +
                                  "|Порт не подключен",
                              "Порт открыт|" + port + "|||",
                              "Смена сигналов|кнопка 2|" + allRed +
                                  "|1 зелёный, 2 красный, 3 красный, 4 красный|Доставлено",
                              "Смена сигналов|кнопка 10|1 зелёный, 2 красный, 3 красный, 4 "
                              "красный|1 красный, 2 зелёный, 3 красный, 4 красный|Доставлено",
                              "Смена сигналов|кнопка 3|1 красный, 2 зелёный, 3 красный, 4 "
                              "красный|" +
                                  allRed + "|Доставлено"}));
        QCOMPARE(journal->Message->text(), QStringLiteral("Записей за сегодня: 6."));
        const JournalRecord last =
            readJournalDay(journalOf(w), QDate::currentDate()).records.last();
        // Ten hours are added to UTC by hand, so the expected text does not rest on the local time
        // conversion being tested: 20:30:00 UTC must show as 06:30:00. Row 5 is the sixth and last
        // record.
        QCOMPARE(journal->Table->item(5, JournalDialog::Time)->text(),
                 last.time.toUTC().addSecs(10 * 3600).toString(QStringLiteral("HH:mm:ss")));

        // Each record is written through to the disk, which a busy machine may make slow.
        for (int i = 0; i < 20; ++i)
            form.lightButton(i % 2 ? 1 : 2)->click();
        QVERIFY(waitUntil([&] { return recordsToday(w) == 26; }, 20000));
        journal->RefreshButton->click();
        QCOMPARE(journal->Table->rowCount(), 26);
        QCOMPARE(journal->Table->item(25, JournalDialog::Source)->text(), "кнопка 1");
        const QScrollBar* scroll = journal->Table->verticalScrollBar();
        // Without this the next check would also pass for a table that fits its view, where value
        // and maximum are both 0.
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), scroll->maximum());

        journal->CloseButton->click();
        QVERIFY(!journal->isVisible());
    }

    void troubleIsSaid_data() {
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rows");
        // JOURNAL and FILE in the messages are placeholders, filled in by the test once its
        // temporary folder and the day's file name are known.
        QTest::newRow("journal off")
            << Trouble::JournalOff << "Журнал выключен: в настройках [Journal] Enabled=0." << 0;
        QTest::newRow("no file today")
            << Trouble::NoFileToday
            << "За сегодня записей ещё нет: в папке журнала JOURNAL нет файла этого дня." << 0;
        QTest::newRow("a torn line")
            << Trouble::TornLine
            << "Записей за сегодня: 2. Не прочитано строк: 1 (первая: FILE, строка 3); "
               "проверьте журнал командой kelvarin-journal verify."
            << 2;
    }

    void troubleIsSaid() {
        QFETCH(Trouble, trouble);
        QFETCH(QString, message);
        QFETCH(int, rows);
        LineConfig config;
        if (trouble == Trouble::JournalOff)
            config.extra = "[Journal]\nEnabled=0\n";
        WindowOnLine w(config);
        const QString journal = journalOf(w);
        const QStringList files = journalFiles(journal);
        if (trouble == Trouble::JournalOff) {
            QVERIFY(files.isEmpty());
        } else {
            QCOMPARE(files.size(), 1);
            const QString file = QDir(journal).filePath(files.first());
            // The window is already running at this point, so the dialog must look at the folder
            // when it opens and not rely on what was there at start.
            if (trouble == Trouble::NoFileToday)
                QVERIFY(QFile::remove(file));
            else
                writeFile(file, fileBytes(file) + "{\"seq\":3,\"ti\n");
        }
        // The replacement is case-sensitive, so "[Journal]" in the first message stays as it is.
        // value(0) gives an empty string when there are no files.
        message.replace("JOURNAL", journal).replace("FILE", files.value(0));

        JournalDialog* dialog = openJournal(*w.form);
        QVERIFY(dialog);
        QCOMPARE(dialog->Message->text(), message);
        QCOMPARE(dialog->Table->rowCount(), rows);
    }
};

QTEST_MAIN(JournalWindowTest)
#include "tst_journalwindow.moc"
