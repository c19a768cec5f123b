#include "support/StationProcess.h"

#include <QFile>
#include <QtTest>

using kelvarin::test::StationProcess;

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Started from another working directory with no settings file, the program creates it
    // beside the executable with the default keys, and nothing in the working directory.
    void firstStartWritesDefaultsBesideTheExecutable() {
        StationProcess station;
        station.start();
        const QString config = station.appDir() + QStringLiteral("/config.ini");
        auto text = [&config] {
            QFile file(config);
            return file.open(QIODevice::ReadOnly)
                       ? QString::fromLatin1(file.readAll()).remove(QLatin1Char('\r'))
                       : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(text(),
                                  QStringLiteral("[Connection]\nPort=COM1\nAutoOpen=0\n[System]\n"
                                                 "PromptClose=0\nTray=0\n[Network]\n"
                                                 "NetPort=17000\nAutoStart=0\n"),
                                  10000);
        QVERIFY(station.isRunning());
        QVERIFY(!QFile::exists(station.workDir() + QStringLiteral("/config.ini")));
        station.stop();
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
