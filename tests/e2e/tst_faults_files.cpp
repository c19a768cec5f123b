// Faults of the program's files, with the real program as a process: a settings file that
// cannot be written or read sensibly, light pictures missing or broken, "current.log" held
// by another program.
//
// Tests run as root here, where permission bits bind nothing: an immutable file or folder
// (chattr +i) stands in for one the program may not write.

#include "core/TrafficLights.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// Marks a file or folder immutable for as long as it lives.
class Immutable {
public:
    explicit Immutable(QString path) : path_(std::move(path)) {
        ok_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
    }
    ~Immutable() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_}); }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray randomBytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The point-position query and the all-red state: what a start with AutoOpen puts on the
// line before the pictures are loaded.
QByteArray openingBytes() {
    return CreatePacket(1, WeightCommand, u"\x20") + lightStateCommand(0);
}

// SIGTERM while the start-up error box is open: the program ends at once, with code 0.
void endsOnSigterm(StationProcess& station) {
    station.terminate();
    QVERIFY(station.waitForExit(5000));
    QVERIFY(!station.crashed());
    QCOMPARE(station.exitCode(), 0);
}

} // namespace

class FaultsFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A settings file the program may not write is read and used.
    void readOnlySettingsFileIsUsed() {
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(configText({.netPort = port}));
        const QString config = station.appDir() + QStringLiteral("/config.ini");
        QFile::setPermissions(config, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        Immutable locked(config);
        QVERIFY(locked.ok());
        station.start();
        QVERIFY(waitListening(port));
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        QCOMPARE(station.stop(), 0);
    }

    // No settings file and a folder the program cannot write to: the first default write
    // fails (an error box), nothing is loaded, the program runs on without its HTTP server
    // and leaves nothing behind.
    void settingsFolderNotWritable_data() {
        QTest::addColumn<bool>("configIsFolder");
        QTest::newRow("immutable folder") << false;
        QTest::newRow("config.ini is a folder") << true;
    }
    void settingsFolderNotWritable() {
        QFETCH(bool, configIsFolder);
        StationProcess station;
        const QString config = station.appDir() + QStringLiteral("/config.ini");
        if (configIsFolder)
            QVERIFY(QDir().mkdir(config));
        const QStringList before = QDir(station.appDir()).entryList(QDir::AllEntries);
        std::optional<Immutable> locked;
        if (!configIsFolder) {
            locked.emplace(station.appDir());
            QVERIFY(locked->ok());
        }
        station.start();
        QThread::msleep(1500);
        QVERIFY(station.isRunning());
        QCOMPARE(QDir(station.appDir()).entryList(QDir::AllEntries), before);
        QCOMPARE(QFileInfo(config).isDir(), configIsFolder);
        endsOnSigterm(station);
    }

    // Random bytes for a settings file: no text, so the program runs on no defaults: an
    // error saying why, nothing loaded (the HTTP server stays down even though keys after
    // the noise ask for it), and the file left as it is.
    void settingsFileOfRandomBytes() {
        StationProcess station;
        const quint16 port = freePort();
        const QByteArray noise = randomBytes(4096, 11);
        const QByteArray text =
            noise + "\r\n[Network]\r\nNetPort=" + QByteArray::number(port) + "\r\nAutoStart=1\r\n";
        station.writeConfig(text);
        station.start();
        QThread::msleep(1500);
        QVERIFY(station.isRunning());
        QVERIFY(connectionRefused(port));
        QCOMPARE(station.stop(), 0);
        QVERIFY(station.output().contains(" cannot be read as text: line "));
        QCOMPARE(readFile(station.appDir() + QStringLiteral("/config.ini")), text);

        StationProcess onlyNoise;
        onlyNoise.writeConfig(noise);
        onlyNoise.start();
        QThread::msleep(1000);
        QVERIFY(onlyNoise.isRunning());
        QCOMPARE(onlyNoise.stop(), 0);
        QCOMPARE(readFile(onlyNoise.appDir() + QStringLiteral("/config.ini")), noise);
    }

    // A light picture missing or broken at start: the initial push ends at it, so the HTTP
    // server is not started even though the settings ask for it.
    void brokenPictureAtStart_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("missing") << true;
        QTest::newRow("not a bitmap") << false;
    }
    void brokenPictureAtStart() {
        QFETCH(bool, remove);
        PtyPair line;
        QVERIFY(line.isValid());
        StationProcess station;
        const QString picture = station.appDir() + QStringLiteral("/red-left-light_32.bmp");
        QVERIFY(remove ? QFile::remove(picture) : writeFile(picture, "BM this is no bitmap"));
        const quint16 port = freePort();
        station.writeConfig(
            configText({.port = line.slavePath(), .autoOpen = true, .netPort = port}));
        station.start();
        // The state command goes out before the pictures are loaded; starting the server
        // would follow within moments.
        QCOMPARE(spaced(line.readExactly(openingBytes().size(), 10000)), spaced(openingBytes()));
        QThread::msleep(1000);
        QVERIFY(station.isRunning());
        QVERIFY(connectionRefused(port));
        endsOnSigterm(station);
    }

    // A light picture that goes missing or breaks while the program runs: the request that
    // needs it is answered 500 with the failure's text, the light flags it set stay set,
    // and once the picture is back the next request succeeds.
    void brokenPictureDuringRequest_data() {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("missing") << true << QByteArray("Cannot open file \"%1\"");
        QTest::newRow("not a bitmap") << false << QByteArray("Bitmap image is not valid: \"%1\"");
    }
    void brokenPictureDuringRequest() {
        QFETCH(bool, remove);
        QFETCH(QByteArray, message);
        PtyPair line;
        QVERIFY(line.isValid());
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(
            configText({.port = line.slavePath(), .autoOpen = true, .netPort = port}));
        station.start();
        QVERIFY(waitListening(port));

        const QString picture = station.appDir() + QStringLiteral("/green-left-light_32.bmp");
        const QByteArray good = readFile(picture);
        QVERIFY(!good.isEmpty());
        QVERIFY(remove ? QFile::remove(picture) : writeFile(picture, good.left(good.size() / 2)));

        const QByteArray failed = stationGet(port, "SetTrafficState=1111");
        QVERIFY2(failed.startsWith("HTTP/1.1 500 Internal Server Error\r\n"), failed.constData());
        const QByteArray expected = QString::fromLatin1(message).arg(picture).toUtf8();
        QVERIFY2(bodyOf(failed).startsWith(expected), bodyOf(failed).constData());
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("1111"));

        QVERIFY(writeFile(picture, good));
        // The pictures show again.
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=1110")), QByteArray("Success"));
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("1110"));
        QCOMPARE(station.stop(), 0);
    }

    // "current.log" locked by another program: requests are answered as ever, the lines
    // that could not be written are lost without a word, and logging goes on once free.
    void currentLogHeldByAnotherProgram() {
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(configText({.netPort = port, .debug = true}));
        const QString log = station.workDir() + QStringLiteral("/current.log");
        const int fd =
            ::open(QFile::encodeName(log).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        station.start();
        QVERIFY(waitListening(port));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        QCOMPARE(QFileInfo(log).size(), 0);

        ::flock(fd, LOCK_UN);
        ::close(fd);
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > 0, 5000);
        QCOMPARE(station.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(FaultsFilesTest)
#include "tst_faults_files.moc"
