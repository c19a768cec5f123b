#include "app/AutoStart.h"
#include "core/StationError.h"
#include "support/Files.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::fileBytes;
using kelvarin::test::writeFile;

class AutoStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir config;

private Q_SLOTS:
    void init() { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    void cleanup() { qunsetenv("XDG_CONFIG_HOME"); }

    // The entry appears in the autostart folder of the config folder, starts the command it
    // was given, and goes away again.
    void entryComesAndGoes() {
        AutoStartEntry entry({QStringLiteral("/usr/bin/kelvarin")});
        const QString path = config.filePath(QStringLiteral("autostart/kelvarin.desktop"));
        QCOMPARE(entry.place(), path);
        QVERIFY(!entry.exists());

        entry.set(true);
        QVERIFY(entry.exists());
        const QByteArray text = fileBytes(path);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=\"/usr/bin/kelvarin\"\n"));

        entry.set(true); // again: the same entry
        QCOMPARE(fileBytes(path), text);
        entry.set(false);
        QVERIFY(!entry.exists());
        QVERIFY(!QFileInfo::exists(path));
        entry.set(false); // nothing to remove is no error
    }

    void execQuotesEveryArgument_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("--config")
            << QStringList{"/opt/kv/kelvarin", "--config", "/srv/site one.ini"}
            << QByteArray("Exec=\"/opt/kv/kelvarin\" \"--config\" \"/srv/site one.ini\"\n");
        QTest::newRow("reserved characters and a field code")
            << QStringList{"/opt/a$b`c\"d\\e%f"}
            << QByteArray("Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e%%f\"\n");
        QTest::newRow("not Latin")
            << QStringList{"/opt/весы/kelvarin"} << QByteArray("Exec=\"/opt/весы/kelvarin\"\n");
    }

    void execQuotesEveryArgument() {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, exec);
        QVERIFY(AutoStartEntry::desktopEntryText(command).contains("\n" + exec));
    }

    // When the autostart folder cannot be made (a file stands in its way; root or not), the
    // error names the entry and nothing is left behind.
    void failureIsReported() {
        QTemporaryDir blocked;
        qputenv("XDG_CONFIG_HOME", blocked.path().toUtf8());
        writeFile(blocked.filePath(QStringLiteral("autostart")), "not a folder");
        AutoStartEntry entry({QStringLiteral("/usr/bin/kelvarin")});
        try {
            entry.set(true);
            QFAIL("no error");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), QStringLiteral("Unable to write to ") + entry.place());
        }
        QVERIFY(!entry.exists());
    }
};

QTEST_GUILESS_MAIN(AutoStartTest)
#include "tst_autostart.moc"
