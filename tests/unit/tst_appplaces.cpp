/*
 * Checks where the program looks for its configuration, pictures and manual, and how its two
 * executables find each other. The choice is split in two: factsAbout looks at the folders and the
 * environment, and choosePlaces turns such facts into paths. The table can therefore test the
 * choice with made-up facts and paths that need not exist, while the later tests build real
 * folders under a temporary root.
 */
#include "app/AppPlaces.h"
#include "app/WindowProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;

namespace {

// The starting point of the table's rows: a package installation, with no word of anything beside
// the program. Fields not set here keep the defaults of PlaceFacts.
PlaceFacts installed() {
    PlaceFacts f;
    f.programDir = QStringLiteral("/usr/bin");
    f.userConfigDir = QStringLiteral("/home/op/.config");
    f.installedDataDir = QStringLiteral("/usr/share/kelvarin");
    f.picturesInstalled = true;
    return f;
}

} // namespace

class AppPlacesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Configuration, pictures and manual are chosen one by one, so a row may take them from
    // different folders.
    void choice_data() {
        QTest::addColumn<PlaceFacts>("facts");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("pictures");
        QTest::addColumn<QString>("manual");

        const QString userConfig = QStringLiteral("/home/op/.config/kelvarin/config.ini");
        const QString sharedManual = QStringLiteral("/usr/share/kelvarin/manual/index.html");
        PlaceFacts f = installed();
        QTest::newRow("installed: the user's folder, the package's pictures")
            << f << userConfig << "/usr/share/kelvarin" << sharedManual;

        // Back to the starting point, so that changes made for one row do not leak into the next.
        f = installed();
        f.configOption = QStringLiteral("/etc/kelvarin/config.ini");
        QTest::newRow("installed with --config") << f << "/etc/kelvarin/config.ini"
                                                 << "/usr/share/kelvarin" << sharedManual;

        f = installed();
        f.programDir = QStringLiteral("/opt/kv");
        // Being writable is enough for the folder to get config.ini; the row does not say that one
        // is there already.
        f.programDirWritable = true;
        f.picturesBesideProgram = true;
        f.manualBesideProgram = true;
        QTest::newRow("a writable copied folder keeps everything") << f << "/opt/kv/config.ini"
                                                                   << "/opt/kv"
                                                                   << "/opt/kv/manual/index.html";

        // Builds on the row before without a reset: the option moves the configuration alone, and
        // pictures and manual still come from the copied folder.
        f.configOption = QStringLiteral("/tmp/site.ini");
        QTest::newRow("--config wins over a writable folder") << f << "/tmp/site.ini"
                                                              << "/opt/kv"
                                                              << "/opt/kv/manual/index.html";

        f = installed();
        f.programDir = QStringLiteral("/opt/kv");
        // The folder is not marked writable, so the existing file is what keeps the configuration
        // there. Pictures and manual were not found beside the program and come from the package.
        f.configBesideProgram = true;
        QTest::newRow("a read-only folder that holds its config.ini keeps it")
            << f << "/opt/kv/config.ini"
            << "/usr/share/kelvarin" << sharedManual;

        f = installed();
        // With no pictures in either place the choice still names a folder, the program's own, and
        // not an empty path.
        f.picturesInstalled = false;
        QTest::newRow("no pictures anywhere: the program's folder is named")
            << f << userConfig << "/usr/bin" << sharedManual;
    }

    void choice() {
        QFETCH(PlaceFacts, facts);
        const AppPlaces places = choosePlaces(facts);
        // QTEST compares with the current row's value in the named column, so the expected paths
        // need no QFETCH.
        QTEST(places.configPath, "config");
        QTEST(places.pictureDir, "pictures");
        QTEST(places.manualPath, "manual");
    }

    // The facts come from the real folders: the pictures and manual beside the program, or
    // in ../share/kelvarin as installed, and the config folder from XDG_CONFIG_HOME.
    void factsFromTheFileSystem() {
        QTemporaryDir root;
        const QDir dir(root.path());
        QVERIFY(dir.mkpath(QStringLiteral("bin")));
        QVERIFY(dir.mkpath(QStringLiteral("share/kelvarin/manual")));
        // Opening for writing leaves an empty file behind, which will do here: the facts ask
        // whether a picture is there, not what it holds.
        QFile(dir.filePath(QStringLiteral("share/kelvarin/red-left-light_32.bmp")))
            .open(QIODevice::WriteOnly);
        QFile(dir.filePath(QStringLiteral("share/kelvarin/manual/index.html")))
            .open(QIODevice::WriteOnly);
        // Set before factsAbout reads it. The variable belongs to the whole process, so the test
        // removes it again near its end.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());

        PlaceFacts f = factsAbout(dir.filePath(QStringLiteral("bin")), QString());
        QVERIFY(!f.picturesBesideProgram);
        QVERIFY(f.picturesInstalled);
        QVERIFY(!f.manualBesideProgram);
        QVERIFY(!f.configBesideProgram);
        QCOMPARE(f.installedDataDir, dir.filePath(QStringLiteral("share/kelvarin")));
        // The test does not create the xdg folder; its path is expected all the same.
        QCOMPARE(f.userConfigDir, dir.filePath(QStringLiteral("xdg")));
        QCOMPARE(choosePlaces(f).manualPath,
                 dir.filePath(QStringLiteral("share/kelvarin/manual/index.html")));

        // A different picture from the one in share/kelvarin, so the search must not hang on a
        // single file name.
        QFile(dir.filePath(QStringLiteral("bin/to-left-arrow-red.bmp"))).open(QIODevice::WriteOnly);
        QFile(dir.filePath(QStringLiteral("bin/config.ini"))).open(QIODevice::WriteOnly);
        f = factsAbout(dir.filePath(QStringLiteral("bin")), QString());
        QVERIFY(f.picturesBesideProgram);
        QVERIFY(f.configBesideProgram);
        // True because the temporary folder belongs to the user who runs the test.
        QVERIFY(f.programDirWritable);

        // A relative XDG_CONFIG_HOME is ignored, as the standard says.
        qputenv("XDG_CONFIG_HOME", "relative/dir");
        QCOMPARE(userConfigDir(), QDir::homePath() + QStringLiteral("/.config"));
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(userConfigDir(), QDir::homePath() + QStringLiteral("/.config"));
    }

    // kelvarin and the window's executable find each other side by side (the build folder, a
    // copied folder), else in the installed layout: bin and libexec/kelvarin.
    void programsFindEachOther() {
        QTemporaryDir root;
        const QDir dir(root.path());
        QVERIFY(dir.mkpath(QStringLiteral("usr/bin")));
        QVERIFY(dir.mkpath(QStringLiteral("usr/libexec/kelvarin")));
        const QString bin = dir.filePath(QStringLiteral("usr/bin"));
        const QString libexec = dir.filePath(QStringLiteral("usr/libexec/kelvarin"));
        // Neither executable exists yet, so the answer is the path of the installed layout, not an
        // empty one.
        QCOMPARE(windowProgramFor(bin), libexec + QStringLiteral("/kelvarin-window"));
        QCOMPARE(stationProgramFor(libexec), bin + QStringLiteral("/kelvarin"));

        // Once a program lies in the same folder it goes before the installed layout, in both
        // directions.
        QFile(bin + QStringLiteral("/kelvarin-window")).open(QIODevice::WriteOnly);
        QFile(libexec + QStringLiteral("/kelvarin")).open(QIODevice::WriteOnly);
        QCOMPARE(windowProgramFor(bin), bin + QStringLiteral("/kelvarin-window"));
        QCOMPARE(stationProgramFor(libexec), libexec + QStringLiteral("/kelvarin"));
    }

    void configFolderIsMade() {
        QTemporaryDir root;
        // None of a, b and kelvarin exists beforehand, so the missing parents have to be made too.
        const QString config = root.filePath(QStringLiteral("a/b/kelvarin/config.ini"));
        makeConfigFolder(config);
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("a/b/kelvarin"))).isDir());
    }
};

QTEST_GUILESS_MAIN(AppPlacesTest)
#include "tst_appplaces.moc"
