// The live events under load. A station (no window) polls an indicator played by a thread on
// the other end of a pseudo-terminal, which answers every query at once with a new weight.
// Two phases of the same length: without event subscribers, then with N of them. Each phase
// reports the poll interval (from the queries on the line) and the GetWeight throughput of
// four clients asking back to back; the second also the latency of each weight event from
// the moment the station decoded its reply to the moment a subscriber's thread read it off
// its socket (p50, p99, max over all subscribers and events).
//
//   bench_events [seconds-per-phase=10] [subscribers=50]

#include "io/HttpServer.h"
#include "protocol/Packet.h"
#include "station/StationStatus.h"
#include "support/EventClient.h"
#include "support/RawHttp.h"
#include "support/StationOnLine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::test;
using Clock = std::chrono::steady_clock;

namespace {

// Records when each weight was shown: right after its reply was decoded and its event
// published.
class TimingView : public RecordingView {
public:
    Station* station = nullptr;
    std::mutex mutex;
    std::map<std::uint64_t, Clock::time_point> decodedAt; // by the weight's seq
    void showWeight(const QString& text) override {
        RecordingView::showWeight(text);
        if (!station)
            return;
        const auto seq = station->status().snapshot()->weightSeq;
        const std::lock_guard lock(mutex);
        decodedAt[seq] = Clock::now();
    }
};

QByteArray reply(quint32 i) {
    const quint16 weight = quint16(i % 60000);
    QString data;
    for (int b : {1, 0, 0, 0, weight >> 8, weight & 0xFF, 0, 0x0F, 1, 0xF4})
        data.append(QChar(b));
    return CreatePacket(1, 0x2E, data);
}

// Plays the indicator: answers each query; notes when each came.
struct PolledIndicator {
    explicit PolledIndicator(int fd) : fd(fd) {}
    int fd;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Clock::time_point> queries;
    std::thread thread;
    void start() {
        thread = std::thread([this] {
            quint32 n = 0;
            char buffer[256];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                if (::read(fd, buffer, sizeof buffer) <= 0)
                    continue;
                {
                    const std::lock_guard lock(mutex);
                    queries.push_back(Clock::now());
                }
                const QByteArray bytes = reply(++n);
                [[maybe_unused]] auto w = ::write(fd, bytes.constData(), size_t(bytes.size()));
            }
        });
    }
    std::vector<Clock::time_point> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(queries, {});
    }
    ~PolledIndicator() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Phase {
    double pollMeanMs = 0, pollP99Ms = 0;
    int polls = 0;
    double getWeightPerSecond = 0;
    int getWeightErrors = 0;
};

Phase runPhase(PolledIndicator& indicator, quint16 port, int seconds) {
    indicator.take();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0}, errors{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            const QByteArray request = "GET /?GetWeight HTTP/1.1\r\nHost: b\r\n\r\n";
            while (!stop) {
                const QByteArray answer = exchange("127.0.0.1", port, request, 2s);
                if (answer.startsWith("HTTP/1.1 200"))
                    ++done;
                else
                    ++errors;
            }
        });
    const auto start = Clock::now();
    serveFor(std::chrono::seconds(seconds));
    stop = true;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The clients' last requests need the event loop no more: GetWeight is answered on the
    // I/O thread.
    for (auto& c : clients)
        c.join();
    Phase phase;
    const auto queries = indicator.take();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < queries.size(); ++i)
        gaps.push_back(
            std::chrono::duration<double, std::milli>(queries[i] - queries[i - 1]).count());
    phase.polls = int(queries.size());
    for (double g : gaps)
        phase.pollMeanMs += g / double(gaps.size());
    phase.pollP99Ms = percentile(gaps, 0.99);
    phase.getWeightPerSecond = double(done) / elapsed;
    phase.getWeightErrors = errors;
    return phase;
}

void print(const char* name, const Phase& p) {
    std::printf("%-16s polls %4d, interval mean %.1f ms, p99 %.1f ms; GetWeight %.0f req/s, "
                "%d errors\n",
                name, p.polls, p.pollMeanMs, p.pollP99Ms, p.getWeightPerSecond, p.getWeightErrors);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int subscribers = argc > 2 ? std::atoi(argv[2]) : 50;

    PtyPair line;
    AppDir dir;
    const quint16 port = freePort();
    LineConfig config;
    config.autoOpen = true;
    config.pollAtStart = true;
    config.netPort = QString::number(port);
    config.autoStartNet = true;
    dir.writeConfig(lineConfigText(config, line.slavePath()));
    TimingView view;
    Station station(view, dir.configPath());
    station.start();
    view.station = &station;
    PolledIndicator indicator(line.masterFd());
    indicator.start();
    serveFor(1s);

    const Phase quiet = runPhase(indicator, port, seconds);

    std::vector<std::unique_ptr<EventClient>> clients;
    for (int i = 0; i < subscribers; ++i) {
        clients.push_back(std::make_unique<EventClient>());
        if (!clients.back()->open(port)) {
            std::fprintf(stderr, "subscriber %d could not connect\n", i);
            return 1;
        }
    }
    waitUntil([&] { return station.httpServer().subscriberCount() == subscribers; }, 5000);
    const Phase listened = runPhase(indicator, port, seconds);
    serveFor(200ms);

    std::vector<double> latencies;
    int events = 0;
    {
        const std::lock_guard lock(view.mutex);
        for (const auto& client : clients) {
            for (const StreamEvent& e : client->events()) {
                if (e.type != "weight")
                    continue;
                ++events;
                const auto seq =
                    std::uint64_t(QJsonDocument::fromJson(e.data).object()[u"seq"].toInteger());
                const auto found = view.decodedAt.find(seq);
                if (found != view.decodedAt.end())
                    latencies.push_back(
                        std::chrono::duration<double, std::micro>(e.receivedAt - found->second)
                            .count());
            }
        }
    }
    std::printf("%d s per phase, %d subscribers\n", seconds, subscribers);
    print("no subscribers", quiet);
    print("subscribers", listened);
    std::printf("weight events received %d (%.1f per subscriber); latency decoded -> read: "
                "p50 %.0f us, p99 %.0f us, max %.0f us\n",
                events, double(events) / std::max(1, subscribers), percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
    clients.clear();
    station.shutdown();
    return 0;
}
