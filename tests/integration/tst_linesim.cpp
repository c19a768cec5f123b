/*
 * Runs the line simulator as a separate process and talks to it through ComPort, as the program
 * would talk to real devices. Each test starts its own simulator, takes the device path that
 * startSimulator returns (empty on failure) and opens the port on it. Queries go through ask(),
 * and replies are stripped of their fill bytes before positions in the frame are checked. Effects
 * that send nothing back on the line are read from the simulator's own output, and its end is
 * judged by exit code.
 */
#include "io/ComPort.h"
#include "protocol/Packet.h"
#include "support/Hex.h"
#include "support/SimulatorProcess.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::Simulator;
using kelvarin::test::simulatorSays;
using kelvarin::test::spaced;
using kelvarin::test::startSimulator;

namespace {

// Sends `packet` and returns the one block that comes back.
QByteArray ask(ComPort& port, const QByteArray& packet) {
    // Collects what rxChar announces until the first signal or 3 seconds have passed, so silence
    // gives an empty array. The collecting lambda is connected ahead of the spy and has therefore
    // read the bytes by the time the wait ends.
    QByteArray block;
    auto connection =
        QObject::connect(&port, &ComPort::rxChar, [&](int count) { block += port.read(count); });
    port.write(packet);
    QSignalSpy spy(&port, &ComPort::rxChar);
    spy.wait(3000);
    QObject::disconnect(connection);
    return block;
}

// Undoes the sender's escaping: the fill byte after an escaped byte is dropped and the escaped
// byte itself is kept. An escaped byte without a fill after it, or at the very end, passes
// unchanged.
QByteArray unescaped(const QByteArray& raw) {
    QByteArray frame;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        frame.append(raw[i]);
        if (raw[i] == PacketEscapedByte && i + 1 < raw.size() && raw[i + 1] == PacketEscapeFill)
            ++i;
    }
    return frame;
}

// XORs everything but the end byte. The check byte is the XOR of the bytes before it, so including
// it must give 0: in FF 21 20 2E D0 03 the first four give D0, and D0 ^ D0 = 0. An empty frame
// passes too, so check the size first.
bool checkByteRight(const QByteArray& frame) {
    std::uint8_t crc = 0;
    for (qsizetype i = 0; i + 1 < frame.size(); ++i)
        crc ^= std::uint8_t(frame[i]);
    return crc == 0;
}

// Processor time used so far by the process, in clock ticks, or -1 when its stat file cannot be
// opened. Splitting at spaces puts the two counters at indexes 13 and 14 only while the program's
// name has no space in it.
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.value(13).toLongLong() + fields.value(14).toLongLong(); // utime + stime
}

} // namespace

class LineSimTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void weightQueryGetsAFramedReply_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("weightBytes");
        // The weight travels in hundredths, high byte first: 12.34 is 1234 = 04 D2, and 40.96 is
        // 4096 = 10 00.
        QTest::newRow("weight query") << QStringList{} << CreatePacket(3, 0x2E) << hex("04 D2");
        QTest::newRow("point-position query")
            << QStringList{} << CreatePacket(3, 0x2E, QStringView(u" ")) << hex("04 D2");
        QTest::newRow("noise before the query")
            << QStringList{} << hex("00 FF 03 FF 21 17") + CreatePacket(3, 0x2E) << hex("04 D2");
        // ask() stops at the first rxChar, so the port has to join both pieces into one block for
        // the 16-byte check to hold.
        QTest::newRow("reply sent in two pieces")
            << QStringList{"--split"} << CreatePacket(3, 0x2E) << hex("04 D2");
        QTest::newRow("weight with a byte to escape")
            << QStringList{"--weight", "40.96"} << CreatePacket(3, 0x2E) << hex("10 00");
    }

    void weightQueryGetsAFramedReply() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, weightBytes);
        Simulator sim;
        // The row's options come last, so a second --weight must override the 12.34 given here.
        const QString line = startSimulator(
            sim, QStringList{"--no-stdin", "--address", "3", "--weight", "12.34"} + options);
        QVERIFY(!line.isEmpty());
        ComPort port;
        LineSettings settings;
        settings.portName = line;
        port.applySettings(settings);
        port.open();

        const QByteArray reply = ask(port, sent);
        const QByteArray frame = unescaped(reply);
        QVERIFY2(frame.size() == 16, qPrintable(spaced(reply)));
        QCOMPARE(spaced(frame.left(4)), QStringLiteral("FF 23 20 2E"));
        QCOMPARE(spaced(frame.mid(8, 2)), spaced(weightBytes));
        QVERIFY(checkByteRight(frame));
        QCOMPARE(frame.back(), PacketEndByte);
        // Checked on the raw reply: each escaped byte must have brought exactly one fill byte,
        // which unescaped() alone would not show.
        QCOMPARE(reply.size(), 16 + reply.count(PacketEscapedByte));
    }

    // Device type and light commands; the port closed and opened again; no spinning while
    // nobody holds the line.
    void playsTheDevicesAcrossReopens() {
        Simulator sim;
        const QString line = startSimulator(sim, {"--no-stdin"});
        QVERIFY(!line.isEmpty());
        ComPort port;
        LineSettings settings;
        settings.portName = line;
        port.applySettings(settings);
        port.open();

        const QByteArray type = ask(port, CreatePacket(1, 0x49));
        QVERIFY(type.size() > 4);
        QCOMPARE(std::uint8_t(type[3]), 0x49);

        QByteArray seen;
        // The second byte is the light mask with light 1 in the lowest bit: 0A is binary 1010, so
        // lights 2 and 4 are green. The length is passed explicitly, and the outcome is read from
        // the simulator's output.
        port.write(CreatePacket(31, 0x58, QString::fromLatin1("\x01\x0A\x3F\x3F", 4)));
        QVERIFY(simulatorSays(sim, "Lights: 1 red, 2 green, 3 red, 4 green", seen));

        port.close();
        const qint64 before = cpuTicks(sim.processId());
        QTest::qWait(500);
        const qint64 used = cpuTicks(sim.processId()) - before;
        // At the usual 100 ticks a second, 10 ticks are 0.1 s of work in the 0.5 s wait; a loop
        // spinning on the closed line would use about 50.
        QVERIFY2(used <= 10, qPrintable(QStringLiteral("%1 ticks of CPU").arg(used)));

        port.open();
        QCOMPARE(unescaped(ask(port, CreatePacket(1, 0x2E))).mid(8, 2), hex("04 D2"));
        QCOMPARE(sim.state(), QProcess::Running);
    }

    void typedCommandsAndEndOfInput() {
        Simulator sim;
        const QString line = startSimulator(sim, {});
        QVERIFY(!line.isEmpty());
        sim.write("w 1.00\n");
        QByteArray seen;
        // Waiting for the echo makes sure the new weight is in force before the query: 1.00 is 100
        // = 00 64.
        QVERIFY(simulatorSays(sim, "Weight 1.00", seen));
        ComPort port;
        LineSettings settings;
        settings.portName = line;
        port.applySettings(settings);
        port.open();
        QCOMPARE(unescaped(ask(port, CreatePacket(1, 0x2E))).mid(8, 2), hex("00 64"));

        sim.write("silent on\n");
        QVERIFY(simulatorSays(sim, "Silent on", seen));
        // A silent simulator makes ask() wait out its full 3 seconds.
        QCOMPARE(ask(port, CreatePacket(1, 0x2E)), QByteArray());

        // Without --no-stdin, the end of input is the order to quit, and it must be a normal exit
        // with code 0.
        sim.closeWriteChannel();
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    void linkLivesAsLongAsTheSimulator() {
        QTemporaryDir dir;
        const QString link = dir.filePath("line");
        Simulator sim;
        const QString line = startSimulator(sim, {"--no-stdin", "--link", link});
        QVERIFY(!line.isEmpty());
        QCOMPARE(QFileInfo(link).symLinkTarget(), line);
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        // Removing the link takes a handled terminate signal, since a process killed by it would
        // leave the link behind. isSymLink() looks at the link itself, so a dangling one is
        // noticed as well.
        QVERIFY(!QFileInfo(link).isSymLink());
    }
};

QTEST_GUILESS_MAIN(LineSimTest)
#include "tst_linesim.moc"
