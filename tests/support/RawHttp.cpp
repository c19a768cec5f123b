/*
 * Talks to a server over plain sockets, with exact request bytes and time limits on the waits.
 * exchange() connects, sends and reads to the close; exchangeAsync() runs that on another thread,
 * so the caller can turn its event loop in waitServing() for a server that needs that thread to
 * answer. The port helpers share listenOn() to find, test or occupy a port.
 */
#include "support/RawHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::test {

namespace {

bool isIpv6(const char* address) {
    return std::strchr(address, ':') != nullptr;
}

// Fills a socket address for a numeric host; returns its length, 0 when not numeric.
socklen_t makeAddress(const char* host, quint16 port, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (isIpv6(host)) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        return inet_pton(AF_INET6, host, &a->sin6_addr) == 1 ? sizeof(sockaddr_in6) : 0;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    return inet_pton(AF_INET, host, &a->sin_addr) == 1 ? sizeof(sockaddr_in) : 0;
}

int listenOn(const char* anyAddress, quint16 port) {
    sockaddr_storage address;
    const socklen_t length = makeAddress(anyAddress, port, address);
    if (length == 0)
        return -1;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this a "::" socket may claim the IPv4 side too, and the separate IPv4 and IPv6
    // checks on one port would collide.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 localPort(int fd) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Never below zero, because poll() takes a negative time as no limit: 5200 ms elapsed of 5000
// gives 0.
int remainingMs(const QElapsedTimer& clock, std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<qint64>(0, timeout.count() - clock.elapsed()));
}

} // namespace

// Port 0 lets the system choose an IPv4 port, and the same number is then tried on IPv6 while the
// first socket still holds it. A number taken on IPv6 costs one of the 50 attempts; 0 means none
// was found. Nothing stays reserved on return, so bind the port soon.
quint16 freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int v4 = listenOn("0.0.0.0", 0);
        if (v4 < 0)
            continue;
        const quint16 port = localPort(v4);
        const bool v6Free = canListen("::", port);
        ::close(v4);
        if (v6Free && port != 0)
            return port;
    }
    return 0;
}

PortBlocker::PortBlocker(const char* anyAddress, quint16 port) : fd_(listenOn(anyAddress, port)) {}

PortBlocker::~PortBlocker() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool canListen(const char* anyAddress, quint16 port) {
    const int fd = listenOn(anyAddress, port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

RawConnection::~RawConnection() {
    close();
}

void RawConnection::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawConnection::connectTo(const char* host, quint16 port, std::chrono::milliseconds timeout) {
    close();
    closed_ = false;
    sockaddr_storage address;
    const socklen_t length = makeAddress(host, port, address);
    if (length == 0)
        return false;
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return false;
    // A non-blocking connect may report EINPROGRESS. Writability then only says that the attempt
    // is over; SO_ERROR tells whether it succeeded.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            close();
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
            close();
            return false;
        }
    }
    return true;
}

// The 5 s cover the whole send, not each piece: after 2 s of waiting the next poll gets 3 s.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would by
// default end the test.
bool RawConnection::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(clock, 5s)) != 1)
            return false;
    }
    return fd_ >= 0;
}

void RawConnection::shutdownSending() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

QByteArray RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    char chunk[16384];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            received.append(chunk, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed_ = true; // orderly close or reset: either way the server is done
            break;
        }
        // A time-out leaves closed_ unset, so closedByPeer() tells a quiet server from one that
        // closed; what arrived is returned either way.
        const int left = remainingMs(clock, timeout);
        if (left == 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left) == 0)
            break;
    }
    return received;
}

QByteArray exchange(const char* host, quint16 port, const QByteArray& request,
                    std::chrono::milliseconds timeout) {
    RawConnection connection;
    if (!connection.connectTo(host, port) || !connection.send(request))
        return {};
    return connection.readUntilClosed(timeout);
}

std::future<QByteArray> exchangeAsync(const char* host, quint16 port, const QByteArray& request,
                                      std::chrono::milliseconds timeout) {
    // host is captured as a pointer and must outlive the thread, as a string literal does; the
    // request is copied. The future of std::async waits in its destructor until the exchange ends.
    return std::async(std::launch::async, [host, port, request, timeout] {
        return exchange(host, port, request, timeout);
    });
}

bool waitServing(std::future<QByteArray>& future, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // The zero wait only asks for the state; the 1 ms wait below keeps the loop from spinning and
    // wakes early when the answer comes.
    while (future.wait_for(0s) != std::future_status::ready) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        future.wait_for(1ms);
    }
    return true;
}

void serveFor(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

QByteArray maskDate(const QByteArray& answer) {
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r]*\r\n"));
    // Latin-1 maps each byte to one character and back, so bytes outside the header survive
    // unchanged.
    QString text = QString::fromLatin1(answer);
    text.replace(date, QStringLiteral("\r\nDate: *\r\n"));
    return text.toLatin1();
}

QByteArray bodyOf(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    // The separator is four bytes long: in "A\r\n\r\nhi" it is found at 1 and the body starts at
    // 5.
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

} // namespace kelvarin::test

namespace kelvarin::test {

bool startWaitingRequests(WaitingRequests& waiting, quint16 port, int count) {
    for (int i = 0; i < count; ++i)
        waiting.replies.push_back(
            exchangeAsync(i % 2 ? "::1" : "127.0.0.1", port,
                          "GET /?SetTrafficState=1111&GetTrafficState HTTP/1.1\r\n\r\n", 5s));
    const bool connected = waiting.idle.connectTo("127.0.0.1", port);
    // Sleeps instead of running events, so handlers that need this thread stay pending while the
    // clients connect and send.
    std::this_thread::sleep_for(300ms);
    return connected;
}

bool waitingRequestsEnded(WaitingRequests& waiting, QString& why) {
    for (auto& reply : waiting.replies) {
        // 2 s is less than the clients' own 5 s limit, so a client left hanging shows up here if
        // the check follows soon after the start.
        if (!waitServing(reply, 2s)) {
            why = QStringLiteral("a client still waits");
            return false;
        }
        // get() uses up the future, so one set of requests can be checked only once. An empty
        // answer passes, since a connection closed without a reply counts as ended.
        const QByteArray answer = reply.get();
        if (!answer.isEmpty() && !answer.startsWith("HTTP/1.1 200 OK")) {
            why = QString::fromLatin1(answer);
            return false;
        }
    }
    if (!waiting.idle.readUntilClosed(1s).isEmpty() || !waiting.idle.closedByPeer()) {
        why = QStringLiteral("the idle client was not closed");
        return false;
    }
    return true;
}

} // namespace kelvarin::test

namespace kelvarin::test {

QByteArray exchangeServing(const char* host, quint16 port, const QByteArray& request) {
    auto reply = exchangeAsync(host, port, request);
    // On time-out the return still blocks in the future's destructor until the client thread
    // finishes.
    if (!waitServing(reply))
        return "(no answer in time)";
    return reply.get();
}

} // namespace kelvarin::test
