/*
 * Speaks HTTP over a plain socket and cuts the answer into events. open() connects, sends the
 * request and, when reading, starts the thread that runs readLoop(), which adds each chunk to raw_
 * and calls parse() under mutex_; head(), events() and comments() copy under the same lock.
 * close() joins that thread before it closes the socket, so no poll is left on a dead descriptor.
 */
#include "support/EventClient.h"

#include "io/HttpServer.h"
#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvarin::test {

void startStreamServer(HttpServer& server) {
    server.onRead = [](const HttpRequestInfo&) {
        HttpAnswer answer;
        answer.eventStream = true;
        return std::optional<HttpAnswer>(answer);
    };
    server.setPort(freePort());
    server.start();
}

EventClient::~EventClient() {
    close();
}

bool EventClient::open(quint16 port, std::optional<std::uint64_t> lastEventId, bool reading,
                       const char* host, OnEvent onEvent) {
    onEvent_ = std::move(onEvent);
    const bool v6 = std::strchr(host, ':') != nullptr;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Set before connect(), because TCP settles its window scaling during the handshake.
    if (!reading) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host, &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, host, &a->sin_addr);
        length = sizeof *a;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return false;
    QByteArray request =
        "GET /api/events HTTP/1.1\r\nHost: station\r\nAccept: text/event-stream\r\n";
    if (lastEventId)
        request += "Last-Event-ID: " + QByteArray::number(qulonglong(*lastEventId)) + "\r\n";
    request += "\r\n";
    if (::send(fd_, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return false;
    if (reading)
        thread_ = std::thread([this] { readLoop(); });
    return true;
}

void EventClient::close() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void EventClient::readLoop() {
    char buffer[4096];
    while (!stop_) {
        // The 20 ms limit lets the loop notice stop_ on a quiet stream; without it close() would
        // wait in join() until the server sent something.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return;
        }
        const std::lock_guard lock(mutex_);
        raw_.append(buffer, n);
        parse();
    }
}

// raw_ keeps everything and parsed_ marks the first byte not yet used, so a line split between
// chunks waits whole. After "data: 12" there is no line end and parsed_ stays; once "3" and the
// line end arrive, the line reads "data: 123".
void EventClient::parse() {
    if (!headDone_) {
        const qsizetype end = raw_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        head_ = raw_.left(end + 4);
        parsed_ = end + 4;
        headDone_ = true;
    }
    for (;;) {
        const qsizetype lineEnd = raw_.indexOf('\n', parsed_);
        if (lineEnd < 0)
            return;
        const QByteArray line = raw_.mid(parsed_, lineEnd - parsed_);
        parsed_ = lineEnd + 1;
        // An empty line ends an event. A block with neither type nor data, such as a lone comment
        // or id, adds no event.
        if (line.isEmpty()) {
            if (!building_.type.isEmpty() || !building_.data.isEmpty()) {
                building_.receivedAt = std::chrono::steady_clock::now();
                // Runs with mutex_ held: the callback must not call head(), events() or
                // comments(), which would lock it again.
                if (onEvent_)
                    onEvent_(building_);
                events_.append(building_);
            }
            building_ = {};
        } else if (line.startsWith(':')) {
            ++comments_;
        } else if (line.startsWith("id: ")) {
            building_.id = line.mid(4).toULongLong();
        } else if (line.startsWith("event: ")) {
            building_.type = line.mid(7);
        } else if (line.startsWith("data: ")) {
            if (!building_.data.isEmpty())
                building_.data += '\n';
            building_.data += line.mid(6);
        }
    }
}

QByteArray EventClient::head() const {
    const std::lock_guard lock(mutex_);
    return head_;
}

QList<StreamEvent> EventClient::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

int EventClient::comments() const {
    const std::lock_guard lock(mutex_);
    return comments_;
}

} // namespace kelvarin::test
