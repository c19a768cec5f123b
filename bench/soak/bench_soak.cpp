// bench_soak: weeks of work compressed into minutes against the real program. A pseudo-
// terminal plays the indicator and pushes weight replies as fast as the station takes them
// (or random bytes, with --garbage), while an HTTP client mixes GetWeight, GetTrafficState
// and SetTrafficState. Every sample period it prints the program's memory, descriptors,
// threads, CPU share and the HTTP latency of that period. See README.md.

#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "support/PtyPair.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// parse() overwrites all these fields, so the defaults here must agree with the strings given to
// the parser there.
struct Options {
    double minutes = 10;
    int sampleSeconds = 60;
    int repliesPerBlock = 64; // 64 replies of 16 bytes fill one 1024-byte block
    int periodMs = 2;         // pause between blocks; the line's own back-pressure does the rest
    int httpPerSecond = 20;
    bool garbage = false;
    bool debug = false;
};

// A weight reply of exactly 16 bytes (no byte the line has to escape), so that replies
// sent back to back keep every block starting at a reply.
QByteArray plainReply(int& hundredths) {
    // Tries the caller's value first and steps on until the packet is 16 bytes long, going from
    // 59999 back to 0. hundredths is left at the value used, and the loop relies on at least one
    // value giving 16 bytes.
    for (;; hundredths = (hundredths + 1) % 60000) {
        const QByteArray packet = buildWeightReply(1, hundredths);
        if (packet.size() == 16)
            return packet;
    }
}

// What one sample period saw.
struct Window {
    std::vector<double> latenciesMs;
    int requests = 0;
    int failures = 0;
    QStringList weights;
};

// run() sends one request at a time on its own thread while the main thread calls take() for each
// row. mutex_ guards window_, which both change; the port and the rate stay as constructed.
class HttpMix {
public:
    HttpMix(quint16 port, int perSecond) : port_(port), perSecond_(perSecond) {}

    void run(const std::atomic<bool>& done) {
        QRandomGenerator random(5);
        QElapsedTimer pace;
        pace.start();
        for (qint64 n = 0; !done; ++n) {
            QByteArray query;
            QByteArray expect;
            switch (n % 3) {
            case 0:
                query = "GetWeight";
                break;
            case 1:
                query = "GetTrafficState";
                break;
            default:
                // Setting the bit worth 16 makes the binary text five digits long, and right(4)
                // then keeps the leading zeros: 5 becomes 21, "10101", and is sent as "0101".
                // Without it 5 would go out as "101".
                query =
                    "SetTrafficState=" + QByteArray::number(random.bounded(16) | 16, 2).right(4);
                expect = "Success";
            }
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer = stationGet(port_, query, 10s);
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            const QByteArray body = bodyOf(answer);
            const bool ok =
                statusOf(answer) == 200 && !body.isEmpty() && (expect.isEmpty() || body == expect);
            {
                // Locked only to record the result, not during the request, so take() does not
                // wait for a slow answer.
                std::lock_guard lock(mutex_);
                window_.latenciesMs.push_back(ms);
                ++window_.requests;
                window_.failures += ok ? 0 : 1;
                if (n % 3 == 0 && ok && !window_.weights.contains(QString::fromLatin1(body)))
                    window_.weights.append(QString::fromLatin1(body));
            }
            // Due times count from the start of the run, not from the last answer: at 20 a second
            // they fall at 50, 100 and 150 ms. After a slow answer the next requests go out
            // without a pause until the schedule is caught up.
            const qint64 due = (n + 1) * 1000 / perSecond_;
            while (!done && pace.elapsed() < due)
                QThread::msleep(std::min<qint64>(50, due - pace.elapsed()));
        }
    }

    Window take() {
        std::lock_guard lock(mutex_);
        Window w = std::move(window_);
        // Moving leaves the two counts as they were, so this assignment is what starts the next
        // period from zero.
        window_ = {};
        return w;
    }

private:
    quint16 port_;
    int perSecond_;
    std::mutex mutex_;
    Window window_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 150 values, p 0.5 gives index 75, 0.99 gives 148, and 1.0 gives 150, cut to 149, the
    // largest; the max column is made that way.
    const auto index = std::size_t(std::min<double>(values.size() - 1, p * values.size()));
    return values[index];
}

Options parse(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Long run of the station; see README.md."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Run time (10)."),
                                     QStringLiteral("M"), QStringLiteral("10"));
    const QCommandLineOption sample(QStringLiteral("sample"),
                                    QStringLiteral("Seconds between samples (60)."),
                                    QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption perBlock(QStringLiteral("replies-per-block"),
                                      QStringLiteral("Weight replies sent back to back (64)."),
                                      QStringLiteral("K"), QStringLiteral("64"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("Milliseconds between blocks (2)."),
                                    QStringLiteral("MS"), QStringLiteral("2"));
    const QCommandLineOption rate(QStringLiteral("http-rate"),
                                  QStringLiteral("HTTP requests a second (20)."),
                                  QStringLiteral("R"), QStringLiteral("20"));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
                                     QStringLiteral("Random bytes at full speed instead."));
    const QCommandLineOption debug(QStringLiteral("debug"),
                                   QStringLiteral("Run the station with Debug=1."));
    parser.addOptions({minutes, sample, perBlock, period, rate, garbage, debug});
    parser.process(app);
    Options o;
    o.minutes = parser.value(minutes).toDouble();
    // Text that is no number reads as 0 and is raised to the minimum. A sample time of 0 would
    // print rows without a pause, and a rate of 0 would divide by zero in HttpMix::run().
    o.sampleSeconds = std::max(1, parser.value(sample).toInt());
    o.repliesPerBlock = std::clamp(parser.value(perBlock).toInt(), 1, 64);
    o.periodMs = std::max(0, parser.value(period).toInt());
    o.httpPerSecond = std::max(1, parser.value(rate).toInt());
    o.garbage = parser.isSet(garbage);
    o.debug = parser.isSet(debug);
    return o;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(app);

    PtyPair line;
    if (!line.isValid()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    StationProcess station;
    const quint16 port = freePort();
    station.writeConfig(configText(
        {.port = line.slavePath(), .autoOpen = true, .netPort = port, .debug = options.debug}));
    station.start();
    // The threads start only once the port is listening, or the first requests could count as
    // failures.
    if (!waitListening(port)) {
        std::fprintf(stderr, "the station does not listen\n");
        return 1;
    }

    // done stops both threads. The counters are atomic because the line thread adds to them while
    // the main thread reads them for a row.
    std::atomic<bool> done = false;
    std::atomic<qint64> blocks = 0;
    std::atomic<qint64> bytesToStation = 0;
    std::atomic<qint64> bytesFromStation = 0;
    std::thread lineThread([&] {
        QRandomGenerator random(3);
        int hundredths = 0;
        QByteArray block;
        while (!done) {
            if (options.garbage) {
                block.resize(4096);
                random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            } else {
                hundredths = (hundredths + 37) % 60000;
                const QByteArray reply = plainReply(hundredths);
                block = reply.repeated(options.repliesPerBlock);
            }
            // Bytes of this block already written, not to be confused with the flag done. A write
            // may take only part of the block, and the next one goes on from there, so replies
            // stay whole on the line.
            qsizetype done_ = 0;
            while (!done && done_ < block.size()) {
                const ssize_t n = ::write(line.masterFd(), block.constData() + done_,
                                          std::size_t(block.size() - done_));
                if (n > 0) {
                    done_ += n;
                    continue;
                }
                // The line took nothing: wait up to 5 ms for room, then read what the station has
                // sent, so that its output does not pile up while this side is stuck.
                pollfd p{line.masterFd(), POLLOUT, 0};
                ::poll(&p, 1, 5);
                bytesFromStation += line.readAvailable().size();
            }
            bytesToStation += done_;
            ++blocks;
            bytesFromStation += line.readAvailable().size();
            if (options.periodMs > 0 && !options.garbage)
                QThread::msleep(options.periodMs);
        }
    });

    HttpMix mix(port, options.httpPerSecond);
    std::thread httpThread([&] { mix.run(done); });

    std::printf("# %s for %.1f min, Debug=%d, %d replies a block, %d ms between blocks, "
                "%d HTTP requests/s\n",
                options.garbage ? "garbage" : "weight replies", options.minutes, int(options.debug),
                options.repliesPerBlock, options.periodMs, options.httpPerSecond);
    std::printf("| t (min) | RSS (MB) | fds | threads | CPU %% | blocks/s | MB/s to station | "
                "requests | failed | p50 (ms) | p99 (ms) | max (ms) | weights seen |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    // Turns CPU ticks into a share of one core: at 100 ticks a second, 300 ticks over 60 s are 5%.
    // Several busy threads can bring the figure above 100.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    QElapsedTimer clock;
    clock.start();
    qint64 lastTicks = station.cpuTicks();
    qint64 lastBlocks = 0;
    qint64 lastBytes = 0;
    qint64 lastMs = 0;
    const qint64 endMs = qint64(options.minutes * 60000);
    // Rates are the change since the row before, divided by the time that really passed, at least
    // 1 ms so that the division holds. The four last values must therefore move on with each row.
    auto sampleRow = [&] {
        const qint64 now = clock.elapsed();
        const double seconds = std::max<qint64>(1, now - lastMs) / 1000.0;
        const qint64 ticks = station.cpuTicks();
        // Empties the window, so it may be called only once a row.
        const Window w = mix.take();
        std::printf("| %.1f | %.1f | %d | %d | %.0f | %.0f | %.2f | %d | %d | %.2f | %.2f | %.2f | "
                    "%lld |\n",
                    now / 60000.0, station.rssKb() / 1024.0, station.fdCount(),
                    station.threadCount(),
                    100.0 * double(ticks - lastTicks) / double(ticksPerSecond) / seconds,
                    double(blocks - lastBlocks) / seconds,
                    double(bytesToStation - lastBytes) / seconds / 1e6, w.requests, w.failures,
                    percentile(w.latenciesMs, 0.5), percentile(w.latenciesMs, 0.99),
                    percentile(w.latenciesMs, 1.0), qlonglong(w.weights.size()));
        std::fflush(stdout);
        lastTicks = ticks;
        lastBlocks = blocks;
        lastBytes = bytesToStation;
        lastMs = now;
    };
    // The first two seconds get a row of their own, which keeps the start of the load out of the
    // longer periods.
    QThread::msleep(2000);
    sampleRow();
    while (clock.elapsed() < endMs && station.isRunning()) {
        // The last period is cut at the end of the run: 2.5 minutes with 60 s samples give rows at
        // about 2, 62, 122 and 150 s.
        const qint64 next = std::min(endMs, lastMs + options.sampleSeconds * 1000LL);
        while (clock.elapsed() < next && station.isRunning())
            QThread::msleep(100);
        sampleRow();
    }

    // Both threads are joined before SIGTERM is sent, so none of their requests meets a closing
    // station and the byte count printed below is final. The first join also waits for a request
    // still in progress.
    done = true;
    httpThread.join();
    lineThread.join();
    QElapsedTimer stopClock;
    stopClock.start();
    station.terminate();
    const bool ended = station.waitForExit(10000);
    std::printf("\nSIGTERM: %s after %lld ms, exit code %d; %lld bytes came back on the line\n",
                ended ? "ended" : "STILL RUNNING", stopClock.elapsed(), station.exitCode(),
                bytesFromStation.load());
    // Failed HTTP requests show only in the table; the exit code depends on the station ending in
    // time with code 0.
    return ended && station.exitCode() == 0 ? 0 : 1;
}
