// HTTP faults, with the real program as a process: malformed and oversized requests, idle
// connections held open, floods of connections, and SIGTERM in the middle of it all. After
// each storm the program holds no more descriptors than before and its memory stays put.

#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace kelvarin::test;

namespace {

const QByteArray GoodRequest = "GET /?GetTrafficState HTTP/1.1\r\nHost: x\r\n\r\n";

// Waits until the program's descriptor count is back at `baseline` (connections it closes
// may take a moment); returns the last count seen.
int settledFdCount(const StationProcess& station, int baseline) {
    QDeadlineTimer deadline(5000);
    int count = station.fdCount();
    while (count > baseline && !deadline.hasExpired()) {
        QThread::msleep(50);
        count = station.fdCount();
    }
    return count;
}

// Runs `perThread` on `threads` threads at once and returns how many returned true.
template <typename F> int inParallel(int threads, int perThread, F request) {
    std::atomic<int> good = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
                good += request() ? 1 : 0;
        });
    for (std::thread& w : workers)
        w.join();
    return good;
}

bool goodAnswer(quint16 port) {
    return bodyOf(exchange("127.0.0.1", port, GoodRequest)) == "0000";
}

} // namespace

class FaultsHttpTest : public QObject {
    Q_OBJECT

    StationProcess* station_ = nullptr;
    quint16 port_ = 0;
    int baselineFds_ = 0;

private Q_SLOTS:
    void initTestCase() {
        station_ = new StationProcess;
        port_ = freePort();
        station_->writeConfig(configText({.netPort = port_}));
        station_->start();
        QVERIFY(waitListening(port_));
        // A few rounds first, so that what is made once (threads, caches) is made.
        for (int i = 0; i < 20; ++i)
            QVERIFY(goodAnswer(port_));
        QThread::msleep(200);
        baselineFds_ = station_->fdCount();
        QVERIFY(baselineFds_ > 0);
    }

    void cleanupTestCase() { delete station_; }

    // Each bad request gets an error answer or a closed connection, never a hang, and the
    // next good request is answered.
    void malformedAndOversizedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("halfClose");
        const QByteArray bigHeader = "X-Big: " + QByteArray(64 * 1024, 'a') + "\r\n";
        QTest::newRow("noise") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                               << true;
        QTest::newRow("empty line only") << QByteArray("\r\n\r\n") << true;
        QTest::newRow("no target") << QByteArray("GET\r\n\r\n") << true;
        QTest::newRow("bad version") << QByteArray("GET /?GetWeight HTTP/9.9\r\n\r\n") << true;
        QTest::newRow("NUL in target")
            << QByteArray("GET /?Get\0Weight HTTP/1.1\r\n\r\n", 29) << true;
        QTest::newRow("huge target") << "GET /?" + QByteArray(100 * 1024, 'A') + " HTTP/1.1\r\n\r\n"
                                     << false;
        QTest::newRow("huge header")
            << "GET /?GetWeight HTTP/1.1\r\nHost: x\r\n" + bigHeader + "\r\n"
            << false;
        QTest::newRow("many headers")
            << "GET /?GetWeight HTTP/1.1\r\n" + QByteArray("A: b\r\n").repeated(5000) + "\r\n"
            << false;
        QTest::newRow("huge body announced")
            << QByteArray("POST /?GetWeight HTTP/1.1\r\nContent-Length: 999999999\r\n\r\nabc")
            << true;
        QTest::newRow("huge body sent")
            << "POST /?GetWeight HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" +
                   QByteArray(300000, 'x')
            << false;
        QTest::newRow("bad length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << true;
        QTest::newRow("bad chunks")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << true;
        QTest::newRow("cut short") << QByteArray("GET /?GetWeight HTTP/1.1\r\nHost:") << true;
        QTest::newRow("bare LF lines")
            << QByteArray("GET /?GetWeight HTTP/1.1\nHost: x\n\n") << true;
    }
    void malformedAndOversizedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(bool, halfClose);
        RawConnection connection;
        QVERIFY(connection.connectTo("127.0.0.1", port_));
        connection.send(request); // may fail part-way when the server gives up first
        if (halfClose)
            connection.shutdownSending();
        QElapsedTimer clock;
        clock.start();
        const QByteArray answer = connection.readUntilClosed(12s);
        qInfo("%s", answer.isEmpty() ? "closed without an answer"
                                     : answer.left(answer.indexOf('\r')).constData());
        QVERIFY2(connection.closedByPeer(), answer.left(200).constData());
        QVERIFY2(answer.isEmpty() || answer.startsWith("HTTP/1.1 4") ||
                     answer.startsWith("HTTP/1.1 200 OK"),
                 answer.left(200).constData());
        QVERIFY(goodAnswer(port_));
        QCOMPARE(settledFdCount(*station_, baselineFds_), baselineFds_);
    }

    void idleConnectionsDoNotStopOthers_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("300, under the 512 slots") << 300;
        QTest::newRow("600, more than the slots: the oldest idle make room") << 600;
    }

    // Hundreds of clients connect and send nothing (or half a request): the others are
    // served as ever meanwhile, and once the idle ones go every descriptor is given back.
    void idleConnectionsDoNotStopOthers() {
        QFETCH(int, count);
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawConnection>();
            QVERIFY(c->connectTo("127.0.0.1", port_));
            if (i % 2 == 1)
                c->send("GET /?GetWeight HTTP/1.1\r\nHo");
            idle.push_back(std::move(c));
        }
        qint64 slowest = 0;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(goodAnswer(port_));
            slowest = std::max(slowest, clock.elapsed());
        }
        qInfo("%d idle connections: slowest of 50 requests %lld ms", count, slowest);
        QVERIFY2(slowest < 1000, QByteArray::number(slowest).constData());
        idle.clear();
        QCOMPARE(settledFdCount(*station_, baselineFds_), baselineFds_);
    }

    // Thousands of connections one after another and many at once: every one is answered,
    // the descriptors all come back and memory does not keep growing from round to round.
    void floodsOfConnections() {
        qint64 rss[3] = {};
        for (qint64& after : rss) {
            for (int i = 0; i < 1000; ++i)
                QVERIFY(goodAnswer(port_));
            QCOMPARE(inParallel(16, 100, [this] { return goodAnswer(port_); }), 1600);
            QCOMPARE(settledFdCount(*station_, baselineFds_), baselineFds_);
            after = station_->rssKb();
        }
        qInfo("RSS after each of three floods: %lld, %lld, %lld kB", rss[0], rss[1], rss[2]);
        if (MemoryIsMeasured)
            QVERIFY2(rss[2] - rss[1] < 4096, QByteArray::number(rss[2] - rss[1]).constData());
    }

    // SIGTERM while floods, idle clients and a slow writer are all at work: the program
    // ends within moments, with exit code 0.
    void sigtermDuringStorm() {
        std::atomic<bool> stop = false;
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back([&] {
                while (!stop)
                    exchange("127.0.0.1", port_, GoodRequest, 2s);
            });
        workers.emplace_back([&] {
            RawConnection slow;
            if (!slow.connectTo("127.0.0.1", port_))
                return;
            for (char c : QByteArray("GET /?GetWeight HTTP/1.1\r\nHost: slow\r\n")) {
                if (stop || !slow.send(QByteArray(1, c)))
                    return;
                QThread::msleep(100);
            }
        });
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 200; ++i) {
            auto c = std::make_unique<RawConnection>();
            if (c->connectTo("127.0.0.1", port_))
                idle.push_back(std::move(c));
        }
        QThread::msleep(500);

        QElapsedTimer clock;
        clock.start();
        station_->terminate();
        const bool ended = station_->waitForExit(5000);
        const qint64 took = clock.elapsed();
        stop = true;
        for (std::thread& w : workers)
            w.join();
        QVERIFY2(ended, "still running 5 s after SIGTERM");
        qInfo("ended %lld ms after SIGTERM", took);
        QVERIFY(!station_->crashed());
        QCOMPARE(station_->exitCode(), 0);
    }

    // With PromptClose on, SIGTERM still ends the program at once: nobody could answer the
    // question at an unattended station.
    void sigtermDoesNotAskFirst() {
        StationProcess station;
        const quint16 port = freePort();
        station.writeConfig(configText({.netPort = port, .promptClose = true}));
        station.start();
        QVERIFY(waitListening(port));
        station.terminate();
        QVERIFY2(station.waitForExit(5000), "still running 5 s after SIGTERM");
        QVERIFY(!station.crashed());
        QCOMPARE(station.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(FaultsHttpTest)
#include "tst_faults_http.moc"
