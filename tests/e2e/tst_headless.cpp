// The program without a window: `--headless` on the line simulator with no display at all and
// none of the window's libraries, the settings file named on the command line, the answers
// to --help and --version, and the window's executable of its own.

#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin::test;

namespace {

// The program with no display and no platform named: a window would fail to start.
void withoutDisplay(StationProcess& station) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        station.unsetEnvironment(QString::fromLatin1(name));
}

QByteArray mapsOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString executableOf(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

} // namespace

class HeadlessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheLineWithoutAnyClick_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("poll lines left out") << false;
        QTest::newRow("debug mode writes them") << true;
    }

    // GetWeight follows the simulator's weight with nobody at the station, SetTrafficState
    // reaches the light controller, and SIGTERM turns the lights red and ends with 0.
    void followsTheLineWithoutAnyClick() {
        QFETCH(bool, debug);
        Simulator sim;
        const QString line = startSimulator(sim, {});
        QVERIFY(!line.isEmpty());
        QTemporaryDir configDir;
        const QString config = configDir.filePath(QStringLiteral("site.ini"));
        const quint16 port = freePort();
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                configText({.port = line, .autoOpen = true, .netPort = port, .debug = debug}));
        }
        StationProcess station;
        withoutDisplay(station);
        station.setArguments({QStringLiteral("--headless"), QStringLiteral("--config"), config});
        station.start();
        QVERIFY(waitListening(port));
        const QByteArray maps = mapsOf(station.pid());
        QVERIFY(maps.contains("libQt6Core"));
        for (const char* library : {"libQt6Widgets", "libQt6Gui", "libGL"})
            QVERIFY2(!maps.contains(library), library);

        auto weight = [port] { return bodyOf(stationGet(port, "GetWeight")).replace(',', '.'); };
        sim.write("w 12.34\n");
        QTRY_COMPARE_WITH_TIMEOUT(weight(), QByteArray("12.34"), 5000);
        sim.write("w 3.5\n");
        QTRY_COMPARE_WITH_TIMEOUT(weight(), QByteArray("3.5"), 5000);

        QByteArray seen;
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0101")), QByteArray("Success"));
        QVERIFY(simulatorSays(sim, "Lights: 1 red, 2 green, 3 red, 4 green", seen));

        // SIGTERM: all red on the line before the port closes, and exit code 0.
        QCOMPARE(station.stop(), 0);
        seen.clear();
        QVERIFY(simulatorSays(sim, "Lights: 1 red, 2 red, 3 red, 4 red", seen));
        QVERIFY(!QFile::exists(station.appDir() + QStringLiteral("/config.ini")));
        const QString output = QString::fromUtf8(station.output());
        const QRegularExpression connected(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Соединение с ") +
                QRegularExpression::escape(line) + QStringLiteral(" установлено\\.$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(connected.match(output).hasMatch(), qPrintable(output));
        QCOMPARE(output.contains(QStringLiteral(" Вес: ")), debug);
        QCOMPARE(output.contains(QStringLiteral(" Значения веса по маске")), debug);
    }

    // A settings file named on the command line that does not exist yet is created there
    // with the defaults, and none beside the executable.
    void createsTheNamedSettingsFile() {
        QTemporaryDir configDir;
        const QString config = configDir.filePath(QStringLiteral("new/../fresh.ini"));
        StationProcess station;
        withoutDisplay(station);
        station.setArguments({QStringLiteral("--headless"), QStringLiteral("--config=") + config});
        station.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configDir.filePath(QStringLiteral("fresh.ini"))),
                                 10000);
        QVERIFY(station.isRunning());
        QCOMPARE(station.stop(), 0);
        QFile file(configDir.filePath(QStringLiteral("fresh.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().replace("\r", "").startsWith("[Connection]\nPort=COM1\n"));
        QVERIFY(!QFile::exists(station.appDir() + QStringLiteral("/config.ini")));
    }

    void answersAndExits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "kelvarin 0.";
        QTest::newRow("config without a path")
            << QStringList{"--headless", "--config"} << 2 << "--config needs the path";
        QTest::newRow("stray argument") << QStringList{"config.ini"} << 2 << "unexpected argument";
    }

    // Answered before any window or line is touched, so with no display too.
    void answersAndExits() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        StationProcess station;
        withoutDisplay(station);
        station.setArguments(arguments);
        station.start();
        QVERIFY(station.waitForExit(10000));
        QCOMPARE(station.exitCode(), exitCode);
        QVERIFY(!station.crashed());
        const QString output = QString::fromUtf8(station.output());
        QVERIFY2(output.contains(says), qPrintable(output));
        QVERIFY(!QFile::exists(station.appDir() + QStringLiteral("/config.ini")));
    }

    // Without --headless the process started as kelvarin becomes the window's executable
    // beside it and keeps running as the window; without that file (the station's package
    // without the desktop's) it says in one line how to get the window and ends with 1.
    void windowIsAnExecutableOfItsOwn() {
        {
            StationProcess station;
            const quint16 port = freePort();
            station.writeConfig(configText({.netPort = port}));
            station.start();
            const QString window = station.appDir() + QStringLiteral("/kelvarin-window");
            QTRY_COMPARE_WITH_TIMEOUT(executableOf(station.pid()), window, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(mapsOf(station.pid()).contains("libQt6Widgets"), 10000);
            // Its server listens once the station has started, after the handler of SIGTERM
            // is in place; a signal before that ends a process as it ends any other.
            QVERIFY(waitListening(port));
            QCOMPARE(station.stop(), 0);
        }
        StationProcess station;
        QVERIFY(QFile::remove(station.appDir() + QStringLiteral("/kelvarin-window")));
        station.start();
        QVERIFY(station.waitForExit(10000));
        QCOMPARE(station.exitCode(), 1);
        const QString output = QString::fromUtf8(station.output());
        // Not beside it: then where the package installs it.
        QVERIFY2(output.startsWith(QStringLiteral("kelvarin: the window is not installed (no ")) &&
                     output.contains(QStringLiteral("/libexec/kelvarin/kelvarin-window)")) &&
                     output.contains(QStringLiteral("install the package kelvarin-desktop")) &&
                     output.count(QLatin1Char('\n')) == 1,
                 qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
