// The main window under HTTP load: while wrk runs against the station's server, a second
// thread "presses" the arrow button of light 1 every 50 ms (a queued call to the window, as
// an input event reaches it) and a third reads the line, timing each state command from the
// press to its last byte on the line. Reports wrk's figures, the main thread's CPU time as a
// share of the run, and the press-to-line latency (p50, p99, max).
//
//   bench_responsive [seconds=10] [url-query=GetWeight] [connections=32]
//
// The weight counts as current at any age (MaxAgeMs=0), so ?GetWeight answers 200 without
// an indicator on the line.

#include "support/RawHttp.h"
#include "support/WindowOnLine.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace kelvarin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PressEveryMs = 50;
constexpr qsizetype StateCommandBytes = 10;

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const QString query = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("GetWeight");
    const int connections = argc > 3 ? std::atoi(argv[3]) : 32;

    test::LineConfig config;
    config.autoOpen = true;
    config.maxAgeMs = 0;
    config.netPort = QString::number(test::freePort());
    config.autoStartNet = true;
    test::WindowOnLine window(config);
    window.form->show();
    window.form->resize(1000, 700);
    QApplication::processEvents();
    window.line.readAvailable();

    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<Clock::time_point> pressed;
    std::vector<Clock::time_point> arrived;

    std::thread reader([&] {
        qsizetype bytes = 0;
        char buffer[4096];
        while (running) {
            pollfd p{window.line.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(window.line.masterFd(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const auto now = Clock::now();
            const qsizetype before = bytes / StateCommandBytes;
            bytes += n;
            const std::lock_guard lock(mutex);
            for (qsizetype i = before; i < bytes / StateCommandBytes; ++i)
                arrived.push_back(now);
        }
    });
    std::thread presser([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(PressEveryMs));
            {
                const std::lock_guard lock(mutex);
                pressed.push_back(Clock::now());
            }
            QMetaObject::invokeMethod(
                window.form.get(), [&window] { window.form->onLightClicked(9); },
                Qt::QueuedConnection);
        }
    });

    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    const QString url = QStringLiteral("http://127.0.0.1:%1/?%2").arg(config.netPort, query);
    const double cpuBefore = threadCpuSeconds();
    const auto wallBefore = Clock::now();
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
               QStringLiteral("-H"), QStringLiteral("Connection: close"), url});
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    running = false;
    presser.join();
    QTimer::singleShot(300, &loop, &QEventLoop::quit); // the last press reaches the line
    loop.exec();
    reader.join();

    std::fputs(wrk.readAll().constData(), stdout);
    std::vector<double> latencyMs;
    {
        const std::lock_guard lock(mutex);
        const std::size_t n = std::min(pressed.size(), arrived.size());
        for (std::size_t i = 0; i < n; ++i)
            latencyMs.push_back(
                std::chrono::duration<double, std::milli>(arrived[i] - pressed[i]).count());
        std::printf("presses %zu, state commands on the line %zu\n", pressed.size(),
                    arrived.size());
    }
    std::printf("main thread busy %.1f%% of %.1f s (%.2f s CPU)\n", 100 * cpu / wall, wall, cpu);
    std::printf("press to line: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                percentile(latencyMs, 0.5), percentile(latencyMs, 0.99),
                latencyMs.empty() ? 0.0 : *std::max_element(latencyMs.begin(), latencyMs.end()));
    return 0;
}
