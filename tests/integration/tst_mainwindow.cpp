/*
 * Builds the real main window over a temporary program folder and checks what the operator would
 * see: lamp and arrow pictures, log, status panels and message boxes. The window reads its
 * settings and pictures from that folder while it is constructed, so each test prepares the folder
 * first. The box recorder also comes before the window, so that boxes raised during start-up are
 * caught and can be answered. Button presses go through the window to its station, whose light
 * state is then compared with the pictures and the log. Tests of the debug area use a ready-made
 * window with a line instead.
 */
#include "app/BrokerWiring.h"
#include "broker/StationBroker.h"
#include "core/IniFile.h"
#include "journal/JournalFiles.h"
#include "journal/JournalLock.h"
#include "support/AppDir.h"
#include "support/BoxRecorder.h"
#include "support/Files.h"
#include "support/Hex.h"
#include "support/MqttBroker.h"
#include "support/WindowOnLine.h"
#include "ui/GlyphButton.h"
#include "ui/MainWindow.h"
#include "ui/OperatorLog.h"
#include "ui/WeightDisplay.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::AppDir;
using kelvarin::test::BoxRecorder;
using kelvarin::test::hex;
using kelvarin::test::MqttBroker;
using kelvarin::test::spaced;
using kelvarin::test::WindowOnLine;
using kelvarin::test::WorkingDir;

namespace {

QStringList logLines(const MainWindow& form) {
    return form.operatorLog->lines();
}

// Both sides of a picture comparison are brought to the same pixel format, so files and button
// glyphs are compared by colour and not by how they are stored.
QImage picture(const AppDir& dir, const char* name) {
    return QImage(dir.file(QString::fromLatin1(name))).convertToFormat(QImage::Format_RGB32);
}

QImage glyphOf(const MainWindow& form, int button) {
    return form.lightButton(button)->glyph().toImage().convertToFormat(QImage::Format_RGB32);
}

// The marker text keeps a file that cannot be opened apart from an empty one, which is a valid
// result when a cleared log is saved.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void firstStartCreatesConfigAndShowsAllRed() {
        AppDir dir;
        BoxRecorder boxes;
        MainWindow form(dir.path());
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(form.windowTitle(), QStringLiteral("Управление светофорами"));
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.statusPanelText(1), QStringLiteral("Сеть выключена"));
        QCOMPARE(form.weightDisplay->text(), QStringLiteral("0,000"));
        // Start-up pushes the all-red state once, and with the port closed that push leaves this
        // line in the log.
        QCOMPARE(logLines(form), QStringList{QStringLiteral("Порт не подключен!")});
        QCOMPARE(form.station->settings().WeightNum, 1);
        QCOMPARE(form.station->serialLine().settings().baudRate, BaudRate::br9600);
        QVERIFY(!form.station->httpServer().active());
        QCOMPARE(form.station->lights().state().toStateString(), QStringLiteral("0000"));

        // Each light has two lamp buttons, the odd one for red and the even one for green. Only
        // the lit lamp has a coloured picture; the other shows the "none" one.
        QCOMPARE(glyphOf(form, 1), picture(dir, "red-left-light_32.bmp"));
        QCOMPARE(glyphOf(form, 2), picture(dir, "none-left-light_32.bmp"));
        QCOMPARE(glyphOf(form, 3), picture(dir, "red-right-light_32.bmp"));
        QCOMPARE(glyphOf(form, 4), picture(dir, "none-right-light_32.bmp"));
        // Buttons 9 to 12 are the arrows of lights 1 to 4. Lights 1 and 3 stand on the left and
        // point right, lights 2 and 4 stand on the right and point left.
        QCOMPARE(glyphOf(form, 9), picture(dir, "to-right-arrow-red.bmp"));
        QCOMPARE(glyphOf(form, 10), picture(dir, "to-left-arrow-red.bmp"));
        QCOMPARE(glyphOf(form, 12), picture(dir, "to-left-arrow-red.bmp"));

        const QByteArray config = dir.readConfig();
        const QByteArray expected = "[Connection]\nPort=COM1\nAutoOpen=0\n[System]\nPromptClose=0\n"
                                    "Tray=0\n[Network]\nNetPort=17000\nAutoStart=0\n";
        // Carriage returns are removed first, so the check covers the keys, their values and their
        // order but not the line endings.
        QCOMPARE(QString::fromLatin1(config).remove(QLatin1Char('\r')),
                 QString::fromLatin1(expected));
    }

    void debugModeLogsTheTrafficState() {
        AppDir dir;
        dir.writeConfig("[System]\nDebug=2\n");
        BoxRecorder boxes;
        MainWindow form(dir.path());
        // Debug=2 counts as on, so the setting is not limited to 0 and 1.
        QVERIFY(form.station->settings().DebugMode);
        QCOMPARE(logLines(form), (QStringList{QStringLiteral("Traffic state: 0"),
                                              QStringLiteral("Порт не подключен!")}));
    }

    void buttons_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("after");
        // States are written with light 1 first and 1 for green. A lamp button changes its own
        // light only: button 3 on 1111 gives 1011.
        QTest::newRow("1 sets light 1 red") << "1111" << 1 << "0111";
        QTest::newRow("2 sets light 1 green") << "0000" << 2 << "1000";
        QTest::newRow("3 sets light 2 red") << "1111" << 3 << "1011";
        QTest::newRow("4 sets light 2 green") << "0000" << 4 << "0100";
        QTest::newRow("5 sets light 3 red") << "1111" << 5 << "1101";
        QTest::newRow("6 sets light 3 green") << "0000" << 6 << "0010";
        QTest::newRow("7 sets light 4 red") << "1111" << 7 << "1110";
        QTest::newRow("8 sets light 4 green") << "0000" << 8 << "0001";
        QTest::newRow("1 on a red light keeps it") << "0101" << 1 << "0101";
        // An arrow gives its light the way alone: button 9 on 0111 turns light 1 green and the
        // other three red, giving 1000. If its light is already green, all four go red, as with
        // 1011 in the next row.
        QTest::newRow("9 gives light 1 the way") << "0111" << 9 << "1000";
        QTest::newRow("9 on green stops all") << "1011" << 9 << "0000";
        QTest::newRow("10 gives light 2 the way") << "1011" << 10 << "0100";
        QTest::newRow("10 on green stops all") << "0110" << 10 << "0000";
        QTest::newRow("11 gives light 3 the way") << "0000" << 11 << "0010";
        QTest::newRow("12 gives light 4 the way") << "1110" << 12 << "0001";
        QTest::newRow("12 on green stops all") << "1111" << 12 << "0000";
    }

    // Each press changes the state, pushes it once (one "Порт не подключен!" on the closed
    // port, whatever the button) and shows it.
    void buttons() {
        QFETCH(QString, before);
        QFETCH(int, button);
        QFETCH(QString, after);
        AppDir dir;
        dir.writeConfig("[System]\nDebug=1\n");
        BoxRecorder boxes;
        MainWindow form(dir.path());
        // Only the green lamp buttons are used, since each leaves the other lights alone: for 0111
        // the presses are 4, 6 and 8. An arrow here would undo the lights set before it.
        for (int light = 1; light <= 4; ++light) { // lamp buttons: the flags follow a press
            if (before[light - 1] == QLatin1Char('1'))
                form.lightButton(2 * light)->click();
        }
        QCOMPARE(form.station->lights().state().toStateString(), before);
        // The presses that set up the state were logged too; after clearing, the log holds only
        // what the tested press adds.
        form.clearLogButton->click();

        form.lightButton(button)->click();

        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(form.station->lights().state().toStateString(), after);
        // Light 1 is the lowest bit of the mask, the reverse of the text order: 0100 is light 2
        // and gives 2, while 0011 gives 4 + 8 = 12.
        const int mask = LightMask(form.station->lights().state());
        QCOMPARE(logLines(form),
                 (QStringList{QStringLiteral("Traffic state: ") + QString::number(mask),
                              QStringLiteral("Порт не подключен!")}));
        for (int light = 1; light <= 4; ++light) {
            const bool green = after[light - 1] != QLatin1Char('0');
            const bool left = light % 2 == 1;
            // For light 3 this gives lamp buttons 5 and 6 and arrow 11. When it is green, button 6
            // shows green-left, button 5 none-left and button 11 the green arrow to the right.
            const int upper = 2 * light - 1, lower = 2 * light, arrow = 8 + light;
            const char* side = left ? "left" : "right";
            const QString lit =
                QStringLiteral("%1-%2-light_32.bmp").arg(green ? "green" : "red", side);
            const QString unlit = QStringLiteral("none-%1-light_32.bmp").arg(side);
            const QString arrowFile = QStringLiteral("to-%1-arrow-%2.bmp")
                                          .arg(left ? "right" : "left", green ? "green" : "red");
            QCOMPARE(glyphOf(form, green ? lower : upper), picture(dir, lit.toLatin1()));
            QCOMPARE(glyphOf(form, green ? upper : lower), picture(dir, unlit.toLatin1()));
            QCOMPARE(glyphOf(form, arrow), picture(dir, arrowFile.toLatin1()));
        }
    }

    // A picture that cannot be loaded ends the push there: pictures loaded before it stay,
    // the later buttons keep what they had, the state stands and the error names the file.
    void missingPictureEndsThePush() {
        AppDir dir;
        BoxRecorder boxes;
        MainWindow form(dir.path());
        // Removed after start-up, so the push itself must be what reads the picture from disk.
        // Light 2 turning green is the change that needs it.
        QFile::remove(dir.file(QStringLiteral("green-right-light_32.bmp")));
        const QImage arrow4Before = glyphOf(form, 12);

        form.lightButton(4)->click(); // light 2 green

        // The light state is set before the pictures are loaded and is not rolled back when one of
        // them fails.
        QCOMPARE(form.station->lights().state().toStateString(), QStringLiteral("0100"));
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(boxes.shown[0].contains(QStringLiteral("green-right-light_32.bmp")),
                 qPrintable(boxes.shown[0]));
        // The upper lamp, button 3, is redrawn before the lower one fails, so it has already gone
        // dark.
        QCOMPARE(glyphOf(form, 3), picture(dir, "none-right-light_32.bmp"));
        QCOMPARE(glyphOf(form, 12), arrow4Before);
    }

    void missingPictureAtStartKeepsTheServerStopped() {
        AppDir dir;
        QFile::remove(dir.file(QStringLiteral("to-right-arrow-red.bmp")));
        // AutoStart=1 asks for the server, so a stopped one shows that the missing picture ended
        // start-up before the network was reached.
        dir.writeConfig("[Network]\nAutoStart=1\nNetPort=0\n");
        BoxRecorder boxes;
        MainWindow form(dir.path());
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(boxes.shown[0].contains(QStringLiteral("to-right-arrow-red.bmp")));
        QVERIFY(!form.station->httpServer().active());
        QCOMPARE(form.statusPanelText(1), QStringLiteral("Сеть выключена"));
    }

    void refusedJournalShowsABox_data() {
        QTest::addColumn<bool>("heldElsewhere");
        QTest::addColumn<QString>("why");
        // Only the beginning of each message is given, as the test compares with startsWith and
        // the details after it may vary.
        QTest::newRow("another program keeps it") << true << "Another program keeps the journal";
        QTest::newRow("its key file missing")
            << false << "[Journal] KeyFile cannot be used: Cannot read the journal key file";
    }

    // A journal the station may not keep stops the start: a box says why, no server listens
    // and not one record is written.
    void refusedJournalShowsABox() {
        QFETCH(bool, heldElsewhere);
        QFETCH(QString, why);
        AppDir dir;
        const QString journal = dir.file(QStringLiteral("journal"));
        // Names the same folder as the station's journal. When taken, the lock is held until the
        // test returns, so it covers the whole life of the window; in the key file row it is never
        // taken, leaving the key as the only obstacle.
        JournalLock other(journal);
        QByteArray keyLine;
        if (heldElsewhere)
            QVERIFY(other.take());
        else
            keyLine = "KeyFile=" + QFile::encodeName(dir.file(QStringLiteral("none.key"))) + "\n";
        // [Journal] has to be the last section, because keyLine is appended to it. That line is
        // empty in the row where the lock is held.
        dir.writeConfig("[Network]\nAutoStart=1\nNetPort=0\n[Journal]\nDir=" +
                        QFile::encodeName(journal) + "\n" + keyLine);
        BoxRecorder boxes;
        MainWindow form(dir.path());
        // Waits with the event loop running, as the box need not be there yet when the constructor
        // returns.
        QTRY_COMPARE(boxes.shown.size(), 1);
        QVERIFY2(boxes.shown[0].startsWith("The station does not start: " + why),
                 qPrintable(boxes.shown[0]));
        QVERIFY(!form.station->httpServer().active());
        QVERIFY(journalFiles(journal).isEmpty());
    }

    // The broker link's panel: absent while MQTT is off (the status bar as it always was);
    // with it on, the link's state as it changes, the broker in the panel's tip and never
    // the password.
    void brokerLinkInTheStatusBar() {
        MqttBroker broker;
        // The broker is started before any settings are written, because they need its port
        // number.
        QVERIFY(broker.start());
        AppDir dir;
        dir.writeConfig(
            "[Mqtt]\nEnabled=0\nHost=127.0.0.1\nPort=" + QByteArray::number(broker.port()) + "\n");
        {
            // The block destroys this window before the settings are rewritten and the second
            // window is built on the same folder.
            MainWindow off(dir.path());
            off.show();
            QVERIFY(!attachBroker(*off.station));
            QVERIFY(!off.findChild<QLabel*>(QStringLiteral("brokerPanel")));
            // The two labels are the port and network panels; a third would mean that the broker
            // panel was made although MQTT is off.
            QCOMPARE(off.windowStatusBar->findChildren<QLabel*>().size(), 2);
        }
        dir.writeConfig(
            "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=" + QByteArray::number(broker.port()) +
            "\nUser=bridge\nPassword=pa55word\n[Journal]\nDir=" +
            QFile::encodeName(dir.file(QStringLiteral("journal"))) + "\n");
        MainWindow form(dir.path());
        form.show();
        // The link must be held for the rest of the test. Being declared after the window, it is
        // destroyed first, while the station it was attached to still exists.
        const std::unique_ptr<StationBroker> link = attachBroker(*form.station);
        QVERIFY2(link, qPrintable(logLines(form).join(u'\n')));
        const auto* panel = form.findChild<QLabel*>(QStringLiteral("brokerPanel"));
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), QStringLiteral("MQTT: связь"), 10000);
        QVERIFY(panel->isVisible());
        // While connected, the tip is exactly host and port; after a loss, a colon and further
        // text follow.
        QCOMPARE(panel->toolTip(), QStringLiteral("127.0.0.1:%1").arg(broker.port()));
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));

        broker.stop();
        // Only the beginning is compared, since the panel may add the number of waiting records
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(panel->text().startsWith(QStringLiteral("MQTT: нет связи")),
                                 10000);
        QVERIFY2(panel->toolTip().startsWith(QStringLiteral("127.0.0.1:%1: ").arg(broker.port())),
                 qPrintable(panel->toolTip()));
        QVERIFY(!panel->toolTip().contains(QStringLiteral("pa55word")));
        // A light change while the broker is away: its record waits, and the panel says so.
        form.lightButton(4)->click();
        QTRY_COMPARE(panel->text(), QStringLiteral("MQTT: нет связи, в очереди 1"));
        // The window keeps the port it read at start, so the restarted broker must be found there.
        // The exact text expected below has no queue count, so the waiting record must be gone
        // from the queue as well.
        QVERIFY(broker.start());
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), QStringLiteral("MQTT: связь"), 15000);
    }

    // No config and a folder where none can be written: one box, nothing loaded.
    void unwritableFolderLoadsNothing() {
        BoxRecorder boxes;
        // Nothing can be created under /proc, whatever rights the tests run with.
        const QString folder = QStringLiteral("/proc/kelvarin-no-such-folder");
        MainWindow form(folder);
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Unable to write to ") + folder +
                                          QStringLiteral("/config.ini")});
        // The settings stay at zero and do not take the defaults, which would give a WeightNum of
        // 1. COM1 is what the line itself holds when no settings are applied to it.
        QCOMPARE(form.station->settings().WeightNum, 0);
        QCOMPARE(form.station->settings().NetPort, 0);
        QCOMPARE(form.station->serialLine().portName(), QStringLiteral("COM1"));
        // The pictures' folder does not hang on the settings file: later pushes find them.
        QCOMPARE(form.pictureDir, folder + QLatin1Char('/'));
        // Even the "Порт не подключен!" of a normal start is absent, so the lights were not
        // pushed.
        QVERIFY(logLines(form).isEmpty());
    }

    void closeAsksWhenPromptCloseIsOn_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("questions");
        // The recorder would answer No here, so the window can close only if the question is never
        // asked.
        QTest::newRow("off") << QByteArray("[System]\nPromptClose=0\n")
                             << int(MessageBoxes::Answer::No) << true << 0;
        QTest::newRow("on, yes") << QByteArray("[System]\nPromptClose=1\n")
                                 << int(MessageBoxes::Answer::Yes) << true << 1;
        QTest::newRow("on, no") << QByteArray("[System]\nPromptClose=1\n")
                                << int(MessageBoxes::Answer::No) << false << 1;
        QTest::newRow("on, cancel") << QByteArray("[System]\nPromptClose=1\n")
                                    << int(MessageBoxes::Answer::Cancel) << false << 1;
    }

    void closeAsksWhenPromptCloseIsOn() {
        QFETCH(QByteArray, config);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(int, questions);
        AppDir dir;
        dir.writeConfig(config);
        BoxRecorder boxes;
        // Set before the exit action is triggered, because the question is answered while that
        // call runs.
        boxes.answer = MessageBoxes::Answer(answer);
        MainWindow form(dir.path());
        form.show();
        form.exitAction->trigger();
        QCOMPARE(boxes.confirmations, questions);
        // Yes alone lets the window close; Cancel keeps it open just as No does.
        QCOMPARE(form.isVisible(), !closes);
    }

    // ---- the debug area ----------------------------------------------------------------

    void clearButtons() {
        WindowOnLine w;
        MainWindow& form = *w.form;
        form.notesBox->setPlainText(QStringLiteral("notes"));
        form.sendTextEdit->setText(QStringLiteral("AB"));
        // Start-up has already logged something. Without this check, clearing an empty log would
        // prove nothing.
        QVERIFY(!w.log().isEmpty());

        form.clearLogButton->click();
        QVERIFY(form.operatorLog->toPlainText().isEmpty());
        QCOMPARE(form.notesBox->toPlainText(), QStringLiteral("notes"));

        // Gives the emptied log a line again, so that clearing the notes can be shown to leave the
        // log alone.
        form.logLine(QStringLiteral("x"), LogLine::Event);
        form.clearNotesButton->click();
        QVERIFY(form.notesBox->toPlainText().isEmpty());
        QCOMPARE(w.log(), QStringList{"x"});
        QCOMPARE(form.sendTextEdit->text(), QStringLiteral("AB"));
    }

    // "protocol.txt" in the working directory: the log in Windows-1251, lines ended by CR LF;
    // each save replaces the file.
    void saveToFile() {
        // Moves the test into its own working directory, which is separate from the window's
        // program folder; the check further down makes sure that nothing lands in the latter.
        WorkingDir cwd;
        WindowOnLine w; // start-up logs "Порт не подключен!"
        w.form->logLine(QStringLiteral("Вес: 12,34"), LogLine::Event);

        w.form->saveLogButton->click();

        QVERIFY(w.boxes.shown.isEmpty());
        // Windows-1251 takes one byte for each Cyrillic letter: the first line's 18 characters are
        // 18 bytes, followed by 0D 0A. Both sides go through spaced() so that a mismatch prints as
        // readable hex.
        QCOMPARE(spaced(readAll(cwd.file(QStringLiteral("protocol.txt")))),
                 spaced(hex("CF EE F0 F2 20 ED E5 20 EF EE E4 EA EB FE F7 E5 ED 21 0D 0A"
                            "C2 E5 F1 3A 20 31 32 2C 33 34 0D 0A")));
        QVERIFY(!QFile::exists(w.dir.file(QStringLiteral("protocol.txt"))));

        w.form->clearLogButton->click();
        w.form->saveLogButton->click();
        // An empty log gives a file of zero bytes, without even a line end, and the two lines
        // saved before must be gone.
        QCOMPARE(readAll(cwd.file(QStringLiteral("protocol.txt"))), QByteArray());
    }

    void saveToFileThatCannotBeCreated_data() {
        QTest::addColumn<bool>("directory");
        // Two ways for the file to be refused: the name is taken by a folder, or an existing file
        // does not allow writing.
        QTest::newRow("a folder of that name") << true;
        QTest::newRow("a read-only file") << false;
    }

    void saveToFileThatCannotBeCreated() {
        QFETCH(bool, directory);
        WorkingDir cwd;
        const QString path = cwd.file(QStringLiteral("protocol.txt"));
        if (directory) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            // The old contents are written and the file closed before write permission is taken
            // away, so the test can later tell whether they survived.
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner));
        }
        WindowOnLine w;
        // Taken after start-up and before the save, to show that a failed save is told in the box
        // only and adds nothing to the log.
        const QStringList before = w.log();

        w.form->saveLogButton->click();

        QCOMPARE(w.boxes.shown.size(), 1);
        const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(path);
        QVERIFY2(w.boxes.shown[0].startsWith(prefix), qPrintable(w.boxes.shown[0]));
        // The reason follows the fixed part of the message; its wording is left open, but it must
        // not be empty.
        QVERIFY(w.boxes.shown[0].size() > prefix.size());
        QCOMPARE(w.log(), before);
        // The refused save must leave the old file whole, not cut to zero length.
        if (!directory)
            QCOMPARE(readAll(path), QByteArray("old"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
