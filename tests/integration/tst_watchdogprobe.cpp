// The watchdog's probe against real listeners on loopback: it feeds only when a request
// through the listener came back answered, never merely because its timer fired.

#include "app/WatchdogProbe.h"
#include "io/HttpServer.h"
#include "support/RawHttp.h"

#include <QtTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::test;
using namespace std::chrono_literals;

namespace {

// Counts the feeds of a probe every 100 ms against `target`.
struct Probe {
    explicit Probe(WatchdogProbe::Target target)
        : probe(100ms, std::move(target), [this] { ++feeds; }) {
        probe.start();
    }
    int feeds = 0;
    WatchdogProbe probe;
};

// A listener whose connections the system accepts but nobody answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    quint16 port = 0;

private:
    int fd_ = -1;
};

ProbeTarget loopback(quint16 port) {
    return {QStringLiteral("127.0.0.1"), port};
}

} // namespace

class WatchdogProbeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fed while the server answers; no more once it stops listening.
    void feedsOnlyWhileTheListenerAnswers() {
        HttpServer server;
        server.setPort(0);
        server.setBindAddress(QStringLiteral("127.0.0.1"));
        server.onRead = [](const HttpRequestInfo&) { return HttpAnswer(503, QStringLiteral("x")); };
        server.start();
        const quint16 port = server.port();
        Probe p([port] { return loopback(port); });
        QTRY_VERIFY_WITH_TIMEOUT(p.feeds >= 3, 10000);

        server.stop();
        serveFor(300ms); // a probe already answered may still feed
        const int before = p.feeds;
        serveFor(1500ms);
        QCOMPARE(p.feeds, before);
    }

    // Connections accepted but never answered: no feed however often the timer fires.
    void noFeedWithoutAnAnswer() {
        SilentListener silent;
        Probe p([port = silent.port] { return loopback(port); });
        serveFor(1500ms);
        QCOMPARE(p.feeds, 0);
    }

    // With nothing to probe (the server is off), the turning main loop alone feeds.
    void feedsEachTickWithoutAServer() {
        Probe p([] { return std::optional<ProbeTarget>(); });
        QTRY_VERIFY_WITH_TIMEOUT(p.feeds >= 3, 10000);
    }
};

QTEST_GUILESS_MAIN(WatchdogProbeTest)
#include "tst_watchdogprobe.moc"
