#pragma once

// A client of the server's event stream (GET /api/events) for tests and benchmarks: it
// connects over TCP, sends the request and reads on a thread of its own, so that the
// station under test can serve on the test's thread meanwhile. It parses what comes into
// events as a browser's EventSource does.

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvarin {
class HttpServer;
}

namespace kelvarin::test {

// Starts `server` on a free port, answering every request with its event stream.
void startStreamServer(HttpServer& server);

struct StreamEvent {
    std::uint64_t id = 0; // 0 when the event had no id
    QByteArray type;
    QByteArray data;
    std::chrono::steady_clock::time_point receivedAt;
};

class EventClient {
public:
    // Called on the client's thread for every event as it is parsed.
    using OnEvent = std::function<void(const StreamEvent&)>;

    EventClient() = default;
    ~EventClient(); // closes and joins
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    // Connects to 127.0.0.1:port (or `host`), sends the request with the Last-Event-ID
    // field when given, and starts reading. With `reading` false it never reads (a client
    // that stalls); with a small receive buffer it stalls sooner.
    bool open(quint16 port, std::optional<std::uint64_t> lastEventId = std::nullopt,
              bool reading = true, const char* host = "127.0.0.1", OnEvent onEvent = {});
    void close();

    // What came so far.
    QByteArray head() const; // the answer's head, up to the empty line
    QList<StreamEvent> events() const;
    int comments() const; // comment lines (heartbeats)
    bool closedByServer() const { return closed_; }

private:
    void readLoop();
    void parse(); // with the lock held

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray raw_;
    qsizetype parsed_ = 0;
    bool headDone_ = false;
    QByteArray head_;
    QList<StreamEvent> events_;
    int comments_ = 0;
    StreamEvent building_;
    OnEvent onEvent_;
};

} // namespace kelvarin::test
