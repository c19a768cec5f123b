#pragma once

// The HTTP server's event streams (Server-Sent Events): each subscriber's connection gets
// the events published after it came (or after the last one it names), a heartbeat comment
// while the stream is quiet, and is dropped when it stops reading.

#include "io/EventRing.h"
#include "io/HttpAsio.h"
#include "io/HttpServer.h"
#include "io/HttpWire.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <QByteArray>
#include <atomic>
#include <list>
#include <memory>
#include <optional>

namespace kelvarin::http {

struct Subscriber;

// The streams of one running server. Lives as long as the connections' coroutines, which
// leave it as they go.
class EventStreams {
public:
    EventStreams(const HttpLimits& limits, const HttpServerOptions& options,
                 std::shared_ptr<EventRing> ring);
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    // Any thread: the ring has a new event; the subscribers get it on the I/O thread.
    void published(asio::io_context& ioc);
    const HttpLimits& limits() const { return limits_; }
    // Any thread: subscribers connected now.
    int count() const { return count_.load(); }
    // I/O thread: the subscribers are at their limit, so a stream asked for now is refused.
    bool full() const;

    // I/O thread: the rest of the connection's life once it asked for the stream: the
    // head, the events a reconnecting client missed (or a "reset" event when the ring no
    // longer has them all), then every new event while the client stays. Refused with 503
    // when the subscribers are at their limit.
    asio::awaitable<void> serve(boost::beast::tcp_stream& stream, const HttpAnswer& head,
                                const std::optional<QByteArray>& lastEventId,
                                wire::DateCache& date);

private:
    friend struct Subscriber;
    void fanOut();

    const HttpLimits& limits_;
    const HttpServerOptions& options_;
    const std::shared_ptr<EventRing> ring_;
    std::list<Subscriber*> subscribers_; // I/O thread only
    std::atomic<int> count_{0};
    // A fan-out of new events is on its way to the I/O thread.
    std::atomic<bool> fanOutQueued_{false};
};

} // namespace kelvarin::http
