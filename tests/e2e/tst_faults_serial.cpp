// Faults of the serial line, with the real program as a process: the far end vanishes and
// comes back, the port is held by another program, garbage arrives at full speed.

#include "core/TrafficLights.h"
#include "journal/JournalReader.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "support/Hex.h"
#include "support/PtyPair.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <array>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

QByteArray pointPositionQuery() {
    return CreatePacket(1, WeightCommand, u"\x20");
}

QByteArray stateCommandFor(const char* state) {
    TrafficLightState lights;
    lights.setFromStateString(QString::fromLatin1(state));
    return lightStateCommand(LightMask(lights));
}

// Points the link at `target` in one step, as a device node appearing again would.
bool repoint(const QString& link, const QString& target) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

// The whole light state commands in what the line carried, in order ("0101", ...). A command
// cut short (its rest dropped at a write timeout) and every other packet are skipped.
QStringList stateCommandsIn(const QByteArray& bytes) {
    std::array<QByteArray, 16> commands;
    for (int mask = 0; mask < 16; ++mask)
        commands[std::size_t(mask)] = lightStateCommand(mask);
    QStringList states;
    for (qsizetype at = 0; at < bytes.size();) {
        int found = -1;
        for (int mask = 0; mask < 16 && found < 0; ++mask) {
            if (QByteArrayView(bytes).sliced(at).startsWith(commands[std::size_t(mask)]))
                found = mask;
        }
        if (found < 0) {
            ++at;
            continue;
        }
        QString state;
        for (int n = 0; n < 4; ++n)
            state += (found & (1 << n)) ? u'1' : u'0';
        states << state;
        at += commands[std::size_t(found)].size();
    }
    return states;
}

// Reads the line for a second and a half: what it held, and what the station sends meanwhile
// (weight queries keep it from ever falling quiet).
QByteArray drain(PtyPair& line) {
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        const QByteArray more = line.readAvailable();
        if (more.isEmpty())
            QThread::msleep(20);
        all += more;
    }
    return all;
}

// CPU time the process used over one second, in clock ticks (100 a second here).
qint64 ticksOverOneSecond(const StationProcess& station) {
    const qint64 before = station.cpuTicks();
    QThread::msleep(1000);
    return station.cpuTicks() - before;
}

} // namespace

class FaultsSerialTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The line's far end disappears while the port is open: the program goes on answering
    // HTTP, light commands sent meanwhile fail no request for long, nothing spins, and with
    // AutoOpen it opens the line again when it comes back.
    void farEndVanishesAndComesBack() {
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("line"));
        auto first = std::make_unique<PtyPair>();
        QVERIFY(first->isValid());
        QVERIFY(QFile::link(first->slavePath(), link));

        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(configText({.port = link, .autoOpen = true, .netPort = port}));
        station.start();
        QVERIFY(waitListening(port));
        // Opened at start: the point-position query, then the all-red state.
        const QByteArray opening = pointPositionQuery() + stateCommandFor("0000");
        QCOMPARE(spaced(first->readExactly(opening.size(), 5000)), spaced(opening));

        first->closeMaster();
        first.reset();
        QThread::msleep(300);

        // Light commands while nobody is on the line: each request is answered at once, as
        // not delivered, and changes nothing.
        for (const char* state : {"0101", "1100", "0101"}) {
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer = stationGet(port, "SetTrafficState=" + QByteArray(state));
            QVERIFY2(statusOf(answer) == 503, answer.constData());
            QVERIFY2(bodyOf(answer) == "Port not connected" || bodyOf(answer) == "Line lost",
                     answer.constData());
            QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()).constData());
        }
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        const qint64 ticks = ticksOverOneSecond(station);
        QVERIFY2(ticks < 20, QByteArray::number(ticks).constData());

        // The line comes back under the same name: reopened (the query again, then the
        // last state the line took), and the next light command reaches it.
        PtyPair second;
        QVERIFY(second.isValid());
        QVERIFY(repoint(link, second.slavePath()));
        const QByteArray query = pointPositionQuery();
        QCOMPARE(spaced(second.readExactly(query.size(), 8000)), spaced(query));
        const QByteArray current = stateCommandFor("0000");
        QCOMPARE(spaced(second.readExactly(current.size(), 3000)), spaced(current));
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=1010")), QByteArray("Success"));
        const QByteArray command = stateCommandFor("1010");
        QCOMPARE(spaced(second.readExactly(command.size(), 3000)), spaced(command));
        QCOMPARE(station.stop(), 0);
    }

    // Another program holds the port when the station starts with AutoOpen: the station
    // starts its HTTP server all the same, and opens the port once it is free.
    void portHeldByAnotherProgramAtStart() {
        PtyPair line;
        QVERIFY(line.isValid());
        QSerialPort other;
        other.setPortName(line.slavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));

        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(
            configText({.port = line.slavePath(), .autoOpen = true, .netPort = port}));
        station.start();
        QVERIFY(waitListening(port));
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0011")),
                 QByteArray("Port not connected"));
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        QVERIFY(!station.holdsFile(line.slavePath()));

        other.close();
        const QByteArray query = pointPositionQuery();
        QCOMPARE(spaced(line.readExactly(query.size(), 8000)), spaced(query));
        QCOMPARE(station.stop(), 0);
    }

    // The far end stops reading while light commands keep coming, first one at a time and
    // then several at once: a command is answered and journalled Success only when its
    // bytes left the port, and when the far end reads again it finds exactly those, in
    // order; one that could not leave is 503, one replaced by a newer state before it left
    // 409 "Superseded" and never sent; the state the station reports is the device's.
    void stalledLineTellsOnlyWhatLeft() {
        PtyPair line;
        QVERIFY(line.isValid());
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(
            configText({.port = line.slavePath(), .autoOpen = true, .netPort = port}));
        station.setArguments({QStringLiteral("--headless")});
        station.start();
        QVERIFY(waitListening(port));
        const QByteArray opening = pointPositionQuery() + stateCommandFor("0000");
        QCOMPARE(spaced(line.readExactly(opening.size(), 5000)), spaced(opening));

        // Nobody reads from here on: one command after another until one is not Success.
        const char* states[] = {"1000", "0100", "0010", "0001", "1100", "0011"};
        QStringList succeeded;
        QByteArray failure;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; failure.isEmpty() && clock.elapsed() < 60000; ++i) {
            const char* state = states[i % 6];
            const QByteArray answer = stationGet(port, "SetTrafficState=" + QByteArray(state), 10s);
            if (bodyOf(answer) == "Success")
                succeeded << QString::fromLatin1(state);
            else
                failure = answer;
        }
        QVERIFY2(statusOf(failure) == 503, failure.constData());
        QCOMPARE(bodyOf(failure), QByteArray("Write timed out"));
        QVERIFY2(succeeded.size() > 100, qPrintable(QString::number(succeeded.size())));

        // Five at once on the stalled line: one on its way, one waiting, and each one that a
        // newer state replaced while it waited is answered at once and never sent.
        const char* burst[] = {"1001", "0110", "1010", "0101", "1111"};
        QByteArray answers[5];
        std::vector<std::thread> clients;
        for (int i = 0; i < 5; ++i) {
            clients.emplace_back([&, i] {
                answers[i] = stationGet(port, "SetTrafficState=" + QByteArray(burst[i]), 20s);
            });
            QThread::msleep(50);
        }
        for (std::thread& client : clients)
            client.join();
        int superseded = 0;
        for (const QByteArray& answer : answers) {
            if (statusOf(answer) == 409) {
                QCOMPARE(bodyOf(answer), QByteArray("Superseded"));
                ++superseded;
            } else {
                QVERIFY2(statusOf(answer) == 503, answer.constData());
            }
        }
        QCOMPARE(superseded, 3);
        const QByteArray reported = bodyOf(stationGet(port, "GetTrafficState"));

        // The far end reads again: exactly the commands answered Success, in their order.
        const QStringList received = stateCommandsIn(drain(line));
        QCOMPARE(received, succeeded);
        QCOMPARE(QString::fromLatin1(reported), succeeded.last());

        // The journal says the same: every Success a command the far end read (start-up's all
        // red was read before the stall).
        const QString journal = QDir(station.workDir()).filePath(QStringLiteral("journal"));
        QStringList journalled;
        QStringList supersededRecords;
        for (const JournalRecord& r : readJournal(journal, {}, 100000)) {
            if (r.event == u"change" && r.delivery == u"Success")
                journalled << r.newState;
            if (r.event == u"change" && r.delivery == u"Superseded")
                supersededRecords << r.newState;
        }
        QCOMPARE(journalled, QStringList{QStringLiteral("0000")} + succeeded);
        QCOMPARE(supersededRecords.size(), 3);

        // The line moves again: the next command goes out and is told so.
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0110")), QByteArray("Success"));
        QCOMPARE(stateCommandsIn(drain(line)), QStringList{"0110"});
        QCOMPARE(station.stop(), 0);
    }

    // Random bytes as fast as the line takes them, for ten seconds: every HTTP request in
    // that time is answered quickly, and memory stays within bounds.
    void garbageAtFullSpeed() {
        PtyPair line;
        QVERIFY(line.isValid());
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(
            configText({.port = line.slavePath(), .autoOpen = true, .netPort = port}));
        station.start();
        QVERIFY(waitListening(port));
        const QByteArray opening = pointPositionQuery() + stateCommandFor("0000");
        QCOMPARE(line.readExactly(opening.size(), 5000), opening);
        const qint64 rssBefore = station.rssKb();

        std::atomic<bool> done = false;
        std::atomic<qint64> written = 0;
        std::thread writer([&] {
            QRandomGenerator random(7);
            QByteArray chunk(4096, Qt::Uninitialized);
            while (!done) {
                random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
                const ssize_t n = ::write(line.masterFd(), chunk.constData(), chunk.size());
                if (n > 0) {
                    written += n;
                } else {
                    pollfd p{line.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 10);
                    line.readAvailable(); // whatever the station says goes nowhere
                }
            }
        });

        QElapsedTimer clock;
        clock.start();
        qint64 slowest = 0;
        int answered = 0;
        while (clock.elapsed() < 10000) {
            QElapsedTimer one;
            one.start();
            const QByteArray answer = stationGet(port, "GetTrafficState", 5s);
            slowest = std::max(slowest, one.elapsed());
            if (bodyOf(answer) == "0000")
                ++answered;
            QThread::msleep(50);
        }
        done = true;
        writer.join();
        const qint64 rssAfter = station.rssKb();
        qInfo("garbage: %lld bytes in 10 s; %d answers, slowest %lld ms; RSS %lld -> %lld kB",
              written.load(), answered, slowest, rssBefore, rssAfter);
        QVERIFY(written > 1000000);
        QVERIFY(answered > 50);
        QVERIFY2(slowest < 2000, QByteArray::number(slowest).constData());
        if (MemoryIsMeasured)
            QVERIFY2(rssAfter - rssBefore < 100 * 1024, QByteArray::number(rssAfter).constData());
        QVERIFY(station.isRunning());
        QCOMPARE(station.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(FaultsSerialTest)
#include "tst_faults_serial.moc"
