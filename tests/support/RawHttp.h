#pragma once

// A raw TCP client for HTTP tests: sends exact bytes and reads the answer until the server
// closes the connection. Blocking; tests whose server runs handlers on the test's own
// thread use the asynchronous form and keep the event loop going meanwhile.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <future>
#include <vector>

namespace kelvarin::test {

using namespace std::chrono_literals;

// A TCP port that is free on both the IPv4 and the IPv6 any-address right now.
quint16 freePort();

// Listens on the any-address of one family (IPv6 only for "::"), to take a port away.
class PortBlocker {
public:
    PortBlocker(const char* anyAddress, quint16 port);
    ~PortBlocker();
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether a listening socket could be bound on that address and port now.
bool canListen(const char* anyAddress, quint16 port);

class RawConnection {
public:
    RawConnection() = default;
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // host is a numeric address: "127.0.0.1" or "::1".
    bool connectTo(const char* host, quint16 port, std::chrono::milliseconds timeout = 3s);
    bool send(const QByteArray& bytes);
    // Half-closes: the server sees the end of the request stream.
    void shutdownSending();
    // Reads until the server closes the connection or the time is up.
    QByteArray readUntilClosed(std::chrono::milliseconds timeout = 5s);
    // Whether the server closed the connection (seen by the last read).
    bool closedByPeer() const { return closed_; }
    void close();

private:
    int fd_ = -1;
    bool closed_ = false;
};

// Requests held up while the main thread serves no events: `count` clients sending a light
// change (every other one over IPv6), and one that connected but sent nothing yet.
struct WaitingRequests {
    std::vector<std::future<QByteArray>> replies;
    RawConnection idle;
};
// Starts them and waits a moment, so that every hand-over waits for the main thread; false
// when the idle one could not connect.
bool startWaitingRequests(WaitingRequests& waiting, quint16 port, int count = 8);
// Every client got an answer or a closed connection well before its own time-out, never a
// hang, and the idle one was closed. Returns false (with a message) otherwise.
bool waitingRequestsEnded(WaitingRequests& waiting, QString& why);

// Connects, sends the request and returns everything the server sent before it closed;
// empty when nothing came.
QByteArray exchange(const char* host, quint16 port, const QByteArray& request,
                    std::chrono::milliseconds timeout = 5s);
std::future<QByteArray> exchangeAsync(const char* host, quint16 port, const QByteArray& request,
                                      std::chrono::milliseconds timeout = 5s);
// The same from the thread that serves the station: its event loop runs while the client
// waits. "(no answer in time)" when nothing came.
QByteArray exchangeServing(const char* host, quint16 port, const QByteArray& request);

// Runs the calling thread's event loop until the future is ready or the time is up.
bool waitServing(std::future<QByteArray>& future, std::chrono::milliseconds timeout = 5s);
// Runs the calling thread's event loop for a while.
void serveFor(std::chrono::milliseconds time);

// The answer with the Date header's value replaced by "*", for byte-exact comparisons.
QByteArray maskDate(const QByteArray& answer);
// The body of an answer: everything after the first empty line.
QByteArray bodyOf(const QByteArray& answer);

} // namespace kelvarin::test
