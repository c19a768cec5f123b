#include "app/AppPlaces.h"
#include "app/AutoStart.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "io/HttpServer.h"
#include "support/AppDir.h"
#include "support/BoxRecorder.h"
#include "support/Files.h"
#include "ui/AboutDialog.h"
#include "ui/DesktopLinks.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/Tray.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::AppDir;
using kelvarin::test::BoxRecorder;
using kelvarin::test::fileBytes;
using kelvarin::test::writeFile;

namespace {

// A desktop's tray as the window sees it; the offscreen platform has none of its own.
struct FakeTray : Tray {
    bool hasTray = true;
    bool visible = false;
    TrayPicture picture = TrayPicture::AllRed;
    QString toolTip;

    bool available() const override { return hasTray; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setPicture(TrayPicture p) override { picture = p; }
    void setToolTip(const QString& text) override { toolTip = text; }
};

// Parses the file afresh, so the result is what was really written and not what the window holds
// in memory.
Settings savedSettings(const AppDir& dir) {
    IniFile ini(dir.configPath());
    return LoadConfig(ini).settings;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    QList<QUrl> opened;

    // Member order matters: members are destroyed in reverse, so form goes before startEntry,
    // which it points to, and before the directory it was given.
    struct Window {
        AppDir dir;
        BoxRecorder boxes;
        // The command is this test program's path alone; autoStartEntryFollowsTheBox looks for it
        // in the Exec line.
        AutoStartEntry startEntry{{QCoreApplication::applicationFilePath()}};
        std::unique_ptr<MainWindow> form;
        // Not owned: useTray() takes over the object, and this pointer only lets tests look at it.
        FakeTray* tray = nullptr;

        // The config has to be on disk before the window is given its directory. The raw tray
        // pointer is taken before the move, which leaves the unique_ptr null.
        explicit Window(const QByteArray& config) {
            dir.writeConfig(config);
            form = std::make_unique<MainWindow>(dir.path());
            form->systemStart = &startEntry;
            auto fake = std::make_unique<FakeTray>();
            tray = fake.get();
            form->useTray(std::move(fake));
            form->show();
        }
    };

private Q_SLOTS:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Kelvarin")); }
    // Qt Test calls this before every test and data row, so opened holds only the current one's
    // links and no browser starts.
    void init() {
        opened.clear();
        setOpenLinkForTests([this](const QUrl& url) { opened.append(url); });
    }
    // Runs even when a failed check has left the test early, so tests need not undo these settings
    // themselves.
    void cleanup() {
        setOpenLinkForTests({});
        qunsetenv("XDG_CONFIG_HOME");
    }

    // ---- tray ----------------------------------------------------------------------

    void minimiseHidesToTheTrayAndShowBringsItBack() {
        Window w("[System]\nTray=1\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QVERIFY(!w.tray->visible);
        w.form->showMinimized();
        // Retries while events run, since the window need not be hidden yet when showMinimized()
        // returns.
        QTRY_VERIFY(!w.form->isVisible());
        QVERIFY(w.tray->visible);

        w.tray->onShow();
        QVERIFY(w.form->isVisible());
        QVERIFY(!w.form->isMinimized());
        QVERIFY(!w.tray->visible);
    }

    // With the setting off, or no tray on the desktop, the window minimises as usual.
    void minimiseStaysUsualWithoutSettingOrTray_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("hasTray");
        // Each row takes away one condition and keeps the other, showing that hiding to the tray
        // needs both.
        QTest::newRow("setting off") << QByteArray("[System]\nTray=0\n") << true;
        QTest::newRow("no tray") << QByteArray("[System]\nTray=1\n") << false;
    }

    void minimiseStaysUsualWithoutSettingOrTray() {
        QFETCH(QByteArray, config);
        QFETCH(bool, hasTray);
        Window w(config);
        // Changed after useTray() and show(), so the "no tray" row passes only if availability is
        // asked for at the time of minimising.
        w.tray->hasTray = hasTray;
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.form->showMinimized();
        // Nothing is expected to change, so there is no condition to wait for; the pause gives a
        // late hide time to show itself.
        QTest::qWait(50);
        QVERIFY(w.form->isVisible());
        QVERIFY(w.form->isMinimized());
        QVERIFY(!w.tray->visible);
    }

    // The icon shows all red or some green, its tooltip the weight, as the window does.
    void iconFollowsTheLightsAndTheWeight() {
        Window w("[System]\nTray=1\n");
        QCOMPARE(w.tray->picture, TrayPicture::AllRed);
        QCOMPARE(w.tray->toolTip, QStringLiteral("Вес: 0,000"));
        w.form->onLightClicked(4); // light 2 green
        QCOMPARE(w.tray->picture, TrayPicture::SomeGreen);
        w.form->onLightClicked(3); // light 2 red again
        QCOMPARE(w.tray->picture, TrayPicture::AllRed);
        w.form->showWeight(QStringLiteral("12,340"));
        QCOMPARE(w.tray->toolTip, QStringLiteral("Вес: 12,340"));
    }

    // "Выход" in the tray's menu asks as "Выход" does; "No" leaves the window up, "Yes"
    // ends it, also from the tray.
    void exitAsksAsTheMenuDoes() {
        Window w("[System]\nTray=1\nPromptClose=1\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.form->showMinimized();
        QTRY_VERIFY(w.tray->visible);

        // Set before onExit(), because the question is asked and answered within that call. "No"
        // also brings the window back out of the tray, hence the second minimise below.
        w.boxes.answer = MessageBoxes::Answer::No;
        w.tray->onExit();
        QCOMPARE(w.boxes.confirmations, 1);
        QVERIFY(w.form->isVisible());
        QVERIFY(!w.tray->visible);

        w.form->showMinimized();
        QTRY_VERIFY(w.tray->visible);
        w.boxes.answer = MessageBoxes::Answer::Yes;
        w.tray->onExit();
        // The count adds up over both exits: 1 after "No", 2 after "Yes", so each exit asks
        // exactly once.
        QCOMPARE(w.boxes.confirmations, 2);
        QVERIFY(!w.form->isVisible());
        QVERIFY(!w.tray->visible);
        // The window object still exists here, so it is the exit that stops the server, not the
        // destructor.
        QVERIFY(!w.form->station->httpServer().active());
    }

    // ---- help ----------------------------------------------------------------------

    void helpOpensTheManualAndTheSite() {
        Window w("");
        // The build puts the manual beside the executable, where the window looks first.
        QVERIFY(QFileInfo::exists(manualIn(QStringLiteral(KELVARIN_BIN_DIR))));
        // Replaces the path inside the test's own directory, which holds no manual.
        w.form->manualPath = QStringLiteral(KELVARIN_SOURCE_DIR "/docs/manual/index.html");
        w.form->manualAction->trigger();
        w.form->onlineHelpAction->trigger();
        QCOMPARE(opened,
                 (QList<QUrl>{QUrl::fromLocalFile(w.form->manualPath),
                              QUrl(QStringLiteral("http://www.example.com/?utm=kelvarin"))}));
        // Ties the menu action to the About dialog's link, so changing one without the other fails
        // here.
        QCOMPARE(opened[1], QUrl::fromEncoded(AboutDialog::SiteTarget.toUtf8()));
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void missingManualIsReported() {
        Window w("");
        // The path is filled in even though no file is there; the message needs it to say where
        // the manual was sought.
        QCOMPARE(w.form->manualPath, manualIn(w.dir.path()));
        w.form->manualAction->trigger();
        QVERIFY(opened.isEmpty());
        QCOMPARE(w.boxes.shown,
                 QStringList{QStringLiteral("Справка не найдена: ") + w.form->manualPath});
    }

    // ---- start with the system -----------------------------------------------------

    // The box shows whether the entry exists; "Сохранить" makes or removes it and saves the
    // key.
    void autoStartEntryFollowsTheBox() {
        QTemporaryDir xdg;
        // Keeps the entry out of the real user's autostart folder; set before the window and its
        // entry exist.
        qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
        const QString entry = xdg.filePath(QStringLiteral("autostart/kelvarin.desktop"));
        Window w("[System]\nAutoStart=1\n"); // the key alone starts nothing
        SettingsDialog* setup = w.form->settingsDialog;
        setup->show();
        QVERIFY(!setup->startWithSystemBox->isChecked());

        setup->startWithSystemBox->setChecked(true);
        QTest::mouseClick(setup->saveButton, Qt::LeftButton);
        QVERIFY(w.boxes.shown.isEmpty());
        // The line breaks at both ends pin the whole line: the quoted path with no arguments after
        // it.
        QVERIFY(fileBytes(entry).contains(
            "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
        QCOMPARE(savedSettings(w.dir).AutoStart, true);

        setup->startWithSystemBox->setChecked(false);
        QTest::mouseClick(setup->saveButton, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(entry));
        QCOMPARE(savedSettings(w.dir).AutoStart, false);
        // show() on a dialog that is still visible would not count as a new showing, so the box
        // would have no occasion to be refreshed.
        setup->close();

        // An entry made elsewhere shows at the next showing.
        w.startEntry.set(true);
        setup->show();
        QVERIFY(setup->startWithSystemBox->isChecked());
    }

    // When the entry cannot be made, the box says so and the file keeps what it had.
    void autoStartFailureSavesNothing() {
        QTemporaryDir xdg;
        qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
        // A plain file where the folder should be makes creating the entry fail whatever the
        // user's rights, even for root.
        writeFile(xdg.filePath(QStringLiteral("autostart")), "in the way");
        Window w("[System]\nPromptClose=0\n");
        // Read after the window is up, so anything written at startup is not taken for a save.
        const QByteArray before = w.dir.readConfig();
        SettingsDialog* setup = w.form->settingsDialog;
        setup->show();
        setup->startWithSystemBox->setChecked(true);
        // A second, unrelated change: had the save gone on past the failed entry, PromptClose
        // would differ in the file.
        setup->confirmExitBox->setChecked(true);
        QTest::mouseClick(setup->saveButton, Qt::LeftButton);
        QCOMPARE(w.boxes.shown,
                 QStringList{QStringLiteral("Unable to write to ") + w.startEntry.place()});
        QCOMPARE(w.dir.readConfig(), before);
    }
};

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
