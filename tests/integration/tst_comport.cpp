#include "core/StationError.h"
#include "io/ComPort.h"
#include "protocol/Packet.h"
#include "support/Hex.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <optional>

#include <sys/resource.h>
#include <termios.h>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::PtyPair;
using kelvarin::test::spaced;

namespace {

// Records the port's signals in the order they came, with every announced block's bytes,
// for as long as it lives.
struct Recorder {
    QStringList events;
    QList<QByteArray> blocks;
    QObject context; // the connections end with the recorder

    explicit Recorder(ComPort& port) {
        QObject::connect(&port, &ComPort::afterOpen, &context, [this] { events << "afterOpen"; });
        QObject::connect(&port, &ComPort::afterClose, &context, [this] { events << "afterClose"; });
        QObject::connect(&port, &ComPort::lineLost, &context, [this] { events << "lineLost"; });
        QObject::connect(&port, &ComPort::rxChar, &context, [this, &port](int count) {
            events << QStringLiteral("rxChar %1").arg(count);
            blocks << port.read(count);
        });
    }
};

LineSettings lineOn(const PtyPair& pty) {
    LineSettings settings;
    settings.portName = pty.slavePath();
    return settings;
}

// Opens the port under software flow control, and the far end holds the line with XOFF.
bool openHeld(PtyPair& pty, ComPort& port) {
    LineSettings settings = lineOn(pty);
    settings.flowControl = FlowControl::Software;
    port.applySettings(settings);
    port.open();
    if (!pty.writeBytes(QByteArray(1, char(0x13))))
        return false;
    QTest::qWait(20);
    return port.connected();
}

// Runs the event loop until the predicate holds or the time is up.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

qint64 cpuTimeMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A weight reply as the indicator frames it: 16 bytes, 0x2E at offset 3.
QByteArray weightReply() {
    return CreatePacket(1, 0x2E,
                        QString::fromLatin1("\x01\x00\x00\x00\x04\xD2\x00\x0F\x01\xF4", 10));
}

// Writes `pieces` to the line `pauseMs` apart and expects `reply` announced once, as one
// block. A loaded machine can stall the writer or the event loop past the gap between the
// pieces, so a run may be tried again; a port that cuts the reply fails every run.
void arrivesAsOneBlock(const QByteArray& reply, const QList<QByteArray>& pieces, int pauseMs) {
    PtyPair pty;
    ComPort port;
    port.applySettings(lineOn(pty));
    port.open();
    QStringList lastEvents;
    for (int attempt = 0; attempt < 5; ++attempt) {
        Recorder rec(port);
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                QTest::qWait(pauseMs);
            QVERIFY(pty.writeBytes(pieces[i]));
        }
        QVERIFY(waitUntil([&] { return !rec.blocks.isEmpty(); }));
        QTest::qWait(2 * ReceiveGapMs);
        lastEvents = rec.events;
        if (rec.events != QStringList{"rxChar 16"})
            continue;
        QCOMPARE(spaced(rec.blocks.first()), spaced(reply));
        return;
    }
    QFAIL(qPrintable("never one block: " + lastEvents.join(", ")));
}

} // namespace

Q_DECLARE_METATYPE(kelvarin::LineSettings)

class ComPortTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openAndCloseRunTheirHandlersInOrder() {
        PtyPair pty;
        QVERIFY(pty.isValid());
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        QVERIFY(!port.connected());

        port.open();
        QVERIFY(port.connected());
        QCOMPARE(rec.events, QStringList{"afterOpen"});
        port.open(); // already open: nothing happens
        port.close();
        QVERIFY(!port.connected());
        port.close(); // already closed: nothing happens
        port.open();
        port.close();
        QCOMPARE(rec.events, (QStringList{"afterOpen", "afterClose", "afterOpen", "afterClose"}));
    }

    void openFailsWithTheSystemsNumber_data() {
        QTest::addColumn<QString>("name");
        static QTemporaryDir dir;
        QTest::newRow("missing full path") << dir.filePath("no-such-tty");
        QTest::newRow("COM1 has no device here") << QStringLiteral("COM1");
    }

    void openFailsWithTheSystemsNumber() {
        QFETCH(QString, name);
        ComPort port;
        Recorder rec(port);
        LineSettings settings;
        settings.portName = name;
        port.applySettings(settings);
        try {
            port.open();
            QFAIL("open succeeded");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), QStringLiteral("Unable to open com port (Error: 2)"));
        }
        QVERIFY(!port.connected());
        QVERIFY(rec.events.isEmpty());
    }

    void writeWhileClosedFails() {
        ComPort port;
        QVERIFY_THROWS_EXCEPTION(StationError, port.write(hex("FF 21 20 2E D0 03")));
    }

    void writePutsTheExactBytesOnTheLine_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("point-position query") << CreatePacket(1, 0x2E, QStringView(u" "));
        QTest::newRow("light command")
            << CreatePacket(31, 0x58, QString::fromLatin1("\x01\x0A\x3F\x3F", 4));
        QByteArray all;
        for (int i = 0; i < 600; ++i)
            all.append(char(i & 0xFF));
        QTest::newRow("every byte value, 600 bytes") << all;
    }

    void writePutsTheExactBytesOnTheLine() {
        QFETCH(QByteArray, bytes);
        PtyPair pty;
        ComPort port;
        port.applySettings(lineOn(pty));
        port.open();
        QCOMPARE(port.write(bytes), bytes.size());
        const QByteArray line = pty.readExactly(bytes.size(), 2000);
        QCOMPARE(spaced(line), spaced(bytes));
        QCOMPARE(pty.readExactly(1, 50), QByteArray()); // nothing more
    }

    // The far end holds the line with XOFF: the write gives up after 250 ms per byte plus
    // 250 ms, returns what went out (nothing here) and drops the rest; XON then lets
    // through only what is written afterwards.
    void writeThatTimesOutReturnsWhatWentOut() {
        PtyPair pty;
        ComPort port;
        QVERIFY(openHeld(pty, port));

        const QByteArray query = hex("FF 21 20 2E D0 03");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(port.write(query), 0);
        QVERIFY2(clock.elapsed() >= 250 * 6 + 250 - 5,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(port.connected());

        QVERIFY(pty.writeBytes(QByteArray(1, char(0x11)))); // XON
        QTest::qWait(20);
        const QByteArray light = CreatePacket(31, 0x58, QString::fromLatin1("\x01\x00\x3F\x3F", 4));
        QCOMPARE(port.write(light), light.size());
        QCOMPARE(spaced(pty.readExactly(light.size() + query.size(), 300)), spaced(light));
    }

    // send() queues and returns: the commands go out in order and each outcome is told in
    // order.
    void sendQueuesInOrderAndTellsEachOutcome() {
        PtyPair pty;
        ComPort port;
        port.applySettings(lineOn(pty));
        port.open();
        const QList<QByteArray> commands{
            hex("FF 21 20 2E D0 03"),
            CreatePacket(31, 0x58, QString::fromLatin1("\x01\x05\x3F\x3F", 4)),
            hex("FF 21 06 AA 03")};
        QStringList outcomes;
        for (const QByteArray& command : commands) {
            port.send(command, [&outcomes](const WriteOutcome& o) {
                outcomes << QStringLiteral("%1%2").arg(o.written).arg(o.lost ? " lost" : "");
            });
        }
        QVERIFY(waitUntil([&] { return outcomes.size() == 3; }));
        QCOMPARE(outcomes, (QStringList{"6", "10", "5"}));
        QCOMPARE(spaced(pty.readExactly(21, 2000)), spaced(commands.join()));
    }

    // A far end that holds the line holds nobody up: send() returns at once, the held
    // command gives up after its own time-out with what went out, and the next one goes out
    // whole once the line moves again. Closing the port tells what was queued as lost.
    void sendNeverWaitsForAHeldLine() {
        PtyPair pty;
        ComPort port;
        QVERIFY(openHeld(pty, port));

        QList<WriteOutcome> outcomes;
        const auto record = [&outcomes](const WriteOutcome& o) { outcomes << o; };
        const QByteArray query = hex("FF 21 20 2E D0 03");
        const QByteArray light = CreatePacket(31, 0x58, QString::fromLatin1("\x01\x00\x3F\x3F", 4));
        QElapsedTimer clock;
        clock.start();
        port.send(query, record);
        port.send(light, record);
        QVERIFY2(clock.elapsed() < 250, qPrintable(QString::number(clock.elapsed())));

        QVERIFY(waitUntil([&] { return outcomes.size() == 1; }));
        QVERIFY2(clock.elapsed() >= 250 * 6 + 250 - 5,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(outcomes[0].written, 0);
        QVERIFY(!outcomes[0].lost);
        QVERIFY(pty.writeBytes(QByteArray(1, char(0x11)))); // XON
        QVERIFY(waitUntil([&] { return outcomes.size() == 2; }));
        QCOMPARE(outcomes[1].written, light.size());
        QCOMPARE(spaced(pty.readExactly(light.size() + query.size(), 300)), spaced(light));

        QVERIFY(pty.writeBytes(QByteArray(1, char(0x13)))); // XOFF again
        QTest::qWait(20);
        port.send(query, record);
        port.send(light, record);
        port.close();
        QCOMPARE(outcomes.size(), 4);
        QVERIFY(outcomes[2].lost && outcomes[3].lost);
    }

    // Back-pressure: a first command larger than the line holds waits for a far end that
    // reads slowly; the commands behind it go out after it, and every outcome is told in
    // the order the commands were made, also when a listener closes the port meanwhile:
    // then the lost ones are told before the port's "closed" notice.
    void backPressureKeepsBytesAndOutcomesInOrder_data() {
        QTest::addColumn<bool>("closeAtSecond");
        QTest::newRow("all delivered") << false;
        QTest::newRow("closed by the second's listener") << true;
    }

    void backPressureKeepsBytesAndOutcomesInOrder() {
        QFETCH(bool, closeAtSecond);
        PtyPair pty;
        ComPort port;
        port.applySettings(lineOn(pty));
        port.open();
        QStringList told;
        QObject::connect(&port, &ComPort::afterClose, &port, [&] { told << "afterClose"; });
        const auto record = [&](const QString& name, bool closes) {
            return [&, name, closes](const WriteOutcome& o) {
                told << QStringLiteral("%1 %2%3").arg(name).arg(o.written).arg(o.lost ? " lost"
                                                                                      : "");
                if (closes)
                    port.close();
            };
        };
        QByteArray large(200000, 'L'); // more than the pseudo-terminal holds
        for (qsizetype i = 0; i < large.size(); i += 997)
            large[i] = char(i / 997);
        const QByteArray second = hex("FF 21 20 2E D0 03");
        const QByteArray third = hex("FF 21 06 AA 03");
        port.send(large, record("first", false));
        port.send(second, record("second", closeAtSecond));
        port.send(third, record("third", false));
        QVERIFY(told.isEmpty());

        // The far end reads slowly until every outcome is told, then takes what is left.
        const int outcomes = closeAtSecond ? 4 : 3;
        QByteArray line;
        QDeadlineTimer deadline(60000);
        while (told.size() < outcomes && !deadline.hasExpired()) {
            line += pty.readExactly(4096, 5);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        line += pty.readExactly(large.size() + second.size() + third.size() - line.size(), 300);
        QCOMPARE(told.mid(0, 2), (QStringList{"first 200000", "second 6"}));
        if (closeAtSecond) {
            // The third may have gone out before the second's outcome was told.
            QCOMPARE(told.size(), 4);
            QVERIFY2(told[2] == "third 5" || told[2] == "third 0 lost", qPrintable(told[2]));
            QCOMPARE(told[3], QStringLiteral("afterClose"));
            QVERIFY(line.startsWith(large + second));
            QVERIFY((large + second + third).startsWith(line));
            if (told[2] == "third 5")
                QCOMPARE(line.size(), large.size() + second.size() + third.size());
        } else {
            QCOMPARE(told, (QStringList{"first 200000", "second 6", "third 5"}));
            QVERIFY(line == large + second + third);
        }
    }

    // A command cut off by its write timeout reports only what left the port, fewer bytes
    // than it has, and what reached the far end is its beginning and no more than that.
    // (A pseudo-terminal's own buffer is emptied with the dropped rest, so the far end may
    // see fewer bytes than the port handed over; a serial driver tells its queue.)
    void commandCutByItsTimeoutReportsThePartialCount() {
        PtyPair pty;
        ComPortOptions options;
        options.writeTimeoutPerByteMs = 0;
        options.writeTimeoutExtraMs = 300;
        ComPort port(options);
        port.applySettings(lineOn(pty));
        port.open();
        QByteArray large(200000, 'L');
        for (qsizetype i = 0; i < large.size(); i += 997)
            large[i] = char(i / 997);
        std::optional<WriteOutcome> outcome;
        port.send(large, [&outcome](const WriteOutcome& o) { outcome = o; });
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QVERIFY(!outcome->lost);
        QVERIFY2(outcome->written > 0 && outcome->written < large.size(),
                 qPrintable(QString::number(outcome->written)));
        const QByteArray line = pty.readExactly(large.size(), 500);
        QVERIFY2(line.size() <= outcome->written, qPrintable(QString::number(line.size())));
        QVERIFY(large.startsWith(line));
        QVERIFY(port.connected());
    }

    // The reply reaches the port in two pieces a few milliseconds apart, split at every
    // position: each time it is announced once, as one block.
    void replyInTwoPiecesIsOneBlock_data() {
        QTest::addColumn<int>("split");
        for (int split = 1; split < weightReply().size(); ++split)
            QTest::addRow("split after %d", split) << split;
    }

    void replyInTwoPiecesIsOneBlock() {
        QFETCH(int, split);
        const QByteArray reply = weightReply();
        QCOMPARE(reply.size(), 16);
        arrivesAsOneBlock(reply, {reply.left(split), reply.mid(split)}, 4);
    }

    // Four pieces, each within the gap of the one before, the whole longer than the gap: the
    // quiet time counts from the last piece, so the reply is still one block.
    void replySlowerThanTheGapIsOneBlock() {
        const QByteArray reply = weightReply();
        QList<QByteArray> pieces;
        for (int piece = 0; piece < 4; ++piece)
            pieces << reply.mid(piece * 4, 4);
        arrivesAsOneBlock(reply, pieces, ReceiveGapMs / 2); // three pauses: 1.5 gaps in all
    }

    void repliesApartAreSeparateBlocks() {
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        port.open();
        const QByteArray first = weightReply();
        const QByteArray second = CreatePacket(1, 0x49, QStringView(u"\x05"));
        QVERIFY(pty.writeBytes(first));
        QVERIFY(waitUntil([&] { return rec.blocks.size() == 1; }));
        QTest::qWait(ReceiveGapMs + 20);
        QVERIFY(pty.writeBytes(second));
        QVERIFY(waitUntil([&] { return rec.blocks.size() == 2; }));
        QTest::qWait(2 * ReceiveGapMs);
        QCOMPARE(rec.blocks, (QList<QByteArray>{first, second}));
    }

    void readHandsOutTheBlockInParts() {
        PtyPair pty;
        ComPort port;
        port.applySettings(lineOn(pty));
        port.open();
        QByteArray first, rest;
        connect(&port, &ComPort::rxChar, this, [&](int) {
            first = port.read(5);
            rest = port.read(100);
        });
        QVERIFY(pty.writeBytes(weightReply()));
        QVERIFY(waitUntil([&] { return !first.isEmpty(); }));
        QCOMPARE(first + rest, weightReply());
        QCOMPARE(first.size(), 5);
        QCOMPARE(port.read(10), QByteArray());
    }

    void blocksAreCutAtTheQueueSize() {
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        port.open();
        QByteArray flood;
        for (int i = 0; i < 2 * MaxBlockBytes + 52; ++i)
            flood.append(char(i * 7));
        QVERIFY(pty.writeBytes(flood));
        QVERIFY(waitUntil([&] { return rec.blocks.size() == 3; }));
        QTest::qWait(2 * ReceiveGapMs);
        QCOMPARE(rec.events.join(", "),
                 QStringLiteral("afterOpen, rxChar 1024, rxChar 1024, rxChar 52"));
        QCOMPARE(rec.blocks.join(), flood);
    }

    // The far end is gone and the port has not noticed yet: the write that meets the lost
    // line fails with the system's number and never reports its bytes as written.
    void writeOnALostLineFails() {
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        port.open();
        pty.closeMaster();
        try {
            const qint64 written = port.write(hex("FF 21 20 2E D0 03"));
            QFAIL(qPrintable(QStringLiteral("the write reported %1 bytes written").arg(written)));
        } catch (const StationError& e) {
            QVERIFY2(e.text().startsWith("WriteFile function failed (Error: "),
                     qPrintable(e.text()));
        }
        QVERIFY(!port.connected());
        QVERIFY(waitUntil([&] { return rec.events.contains("lineLost"); }));
        QCOMPARE(rec.events, (QStringList{"afterOpen", "afterClose", "lineLost"}));
    }

    void farEndVanishing_data() {
        QTest::addColumn<bool>("writing");
        QTest::newRow("idle port") << false;
        QTest::newRow("while writing") << true;
    }

    // The far end disappears while the port is open: one report, the port closed, and then
    // quiet: no more signals and no spinning.
    void farEndVanishing() {
        QFETCH(bool, writing);
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        QString lostText;
        connect(&port, &ComPort::lineLost, this, [&](const QString& text) { lostText = text; });
        port.applySettings(lineOn(pty));
        port.open();

        int writeErrors = 0;
        QTimer writer;
        writer.setInterval(2);
        connect(&writer, &QTimer::timeout, this, [&] {
            if (!port.connected())
                return;
            try {
                port.write(hex("FF 21 20 2E D0 03"));
            } catch (const StationError& e) {
                ++writeErrors;
                QVERIFY(e.text().startsWith("WriteFile function failed (Error: "));
            }
        });
        if (writing)
            writer.start();
        QTest::qWait(50);
        pty.closeMaster();

        QVERIFY(waitUntil([&] { return rec.events.contains("lineLost"); }));
        QVERIFY(!port.connected());
        QVERIFY2(QStringList({"Error reading from device", "Error writing to device",
                              "Device disappeared from the system"})
                     .contains(lostText),
                 qPrintable(lostText));
        QVERIFY(writeErrors <= 1);

        const QStringList seen = rec.events;
        const qint64 cpuBefore = cpuTimeMs();
        QTest::qWait(500);
        const qint64 cpuUsed = cpuTimeMs() - cpuBefore;
        QCOMPARE(rec.events, seen);
        QCOMPARE(seen.count("lineLost"), 1);
        QCOMPARE(seen.count("afterClose"), 1);
        QCOMPARE(seen.last(), QStringLiteral("lineLost"));
        QVERIFY2(cpuUsed < 250, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuUsed)));
    }

    void newPortNameOnAnOpenPortReopens() {
        PtyPair first, second;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(first));
        port.open();
        LineSettings moved = port.settings();
        moved.portName = second.slavePath();
        port.applySettings(moved);
        QVERIFY(port.connected());
        QCOMPARE(port.portName(), second.slavePath());
        QCOMPARE(rec.events, (QStringList{"afterOpen", "afterClose", "afterOpen"}));

        const QByteArray query = hex("FF 21 20 2E D0 03");
        QCOMPARE(port.write(query), 6);
        QCOMPARE(second.readExactly(6, 2000), query);
        QCOMPARE(first.readExactly(1, 50), QByteArray());
    }

    void newPortNameThatFailsLeavesThePortClosed() {
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        port.open();
        LineSettings moved = port.settings();
        moved.portName = QStringLiteral("/nonexistent/tty");
        QVERIFY_THROWS_EXCEPTION(StationError, port.applySettings(moved));
        QVERIFY(!port.connected());
        QCOMPARE(rec.events, (QStringList{"afterOpen", "afterClose"}));
    }

    // The line settings reach the device, whether given before the open or to the open port.
    void lineSettingsReachTheDevice() {
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        LineSettings settings = lineOn(pty);
        port.applySettings(settings);
        port.open();
        termios t{};
        QCOMPARE(::tcgetattr(pty.masterFd(), &t), 0);
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(::cfgetospeed(&t), speed_t(B9600));

        settings.baudRate = BaudRate::br19200;
        settings.stopBits = StopBits::Two;
        settings.flowControl = FlowControl::Hardware;
        port.applySettings(settings);
        QCOMPARE(::tcgetattr(pty.masterFd(), &t), 0);
        QCOMPARE(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(CSTOPB | CRTSCTS));
        QCOMPARE(::cfgetospeed(&t), speed_t(B19200));
        QCOMPARE(rec.events, QStringList{"afterOpen"}); // applied without a reopen
        QCOMPARE(port.settings(), settings);
    }

    // A pseudo-terminal always runs 8 data bits without parity and refuses anything else,
    // as a driver refuses what its hardware cannot do: an error, the port stays open.
    void settingsTheDeviceRefusesFail_data() {
        QTest::addColumn<LineSettings>("settings");
        LineSettings sevenBits;
        sevenBits.dataBits = DataBits::Seven;
        QTest::newRow("7 data bits") << sevenBits;
        LineSettings evenParity;
        evenParity.parity = Parity::Even;
        QTest::newRow("even parity") << evenParity;
    }

    void settingsTheDeviceRefusesFail() {
        QFETCH(LineSettings, settings);
        PtyPair pty;
        ComPort port;
        Recorder rec(port);
        port.applySettings(lineOn(pty));
        port.open();
        settings.portName = pty.slavePath();
        try {
            port.applySettings(settings);
            QFAIL("the refused settings were taken");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), QStringLiteral("Unable to apply com port settings (Error: 22)"));
        }
        QVERIFY(port.connected());
        QCOMPARE(port.write(hex("FF 21 20 2E D0 03")), 6);
        QCOMPARE(pty.readExactly(6, 2000), hex("FF 21 20 2E D0 03"));
        QTest::qWait(20);
        QCOMPARE(rec.events, QStringList{"afterOpen"});
    }

    void portNamesSortWithoutRegardToCase_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("one") << QStringList{"/dev/ttyS0"} << QStringList{"/dev/ttyS0"};
        QTest::newRow("lower case before a later capital")
            << QStringList{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyacm0"}
            << QStringList{"/dev/ttyacm0", "/dev/ttyS0", "/dev/ttyUSB0"};
        QTest::newRow("text order, not number order")
            << QStringList{"COM2", "com1", "COM10", "/dev/ttyS10", "/dev/ttyS2"}
            << QStringList{"/dev/ttyS10", "/dev/ttyS2", "com1", "COM10", "COM2"};
    }

    void portNamesSortWithoutRegardToCase() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        QCOMPARE(sortedPortNames(names), sorted);
    }

    void systemPortNamesAreSortedFullPaths() {
        const QStringList names = systemSerialPortNames();
        QCOMPARE(names, sortedPortNames(names));
        for (const QString& name : names)
            QVERIFY2(name.startsWith('/'), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(ComPortTest)
#include "tst_comport.moc"
