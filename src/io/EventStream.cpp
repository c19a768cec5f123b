#include "io/EventStream.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

namespace kelvarin::http {

// One open event stream (I/O thread only). The publisher never touches it: new events
// wait in the ring until a fan-out on the I/O thread copies them here. `sending` is what
// the socket is taking now, `pending` what comes after; when the two hold more than the
// limit, the client has stopped reading and is dropped.
struct Subscriber {
    // `lastId` and `start`: where the stream begins, settled before the subscriber counts.
    Subscriber(EventStreams& streams, tcp::socket& socket, std::uint64_t lastId, std::string start)
        : streams(streams), socket(socket), lastId(lastId), pending(std::move(start)),
          wake(socket.get_executor()),
          entry(streams.subscribers_.insert(streams.subscribers_.end(), this)) {
        ++streams.count_;
    }
    ~Subscriber() {
        streams.subscribers_.erase(entry);
        --streams.count_;
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::size_t waiting() const { return sending.size() - sent + pending.size(); }

    // Takes the events published since the last ones it has.
    void takeNew() {
        if (dropped)
            return;
        lastId = streams.ring_->appendSince(lastId, pending);
        if (waiting() > streams.limits_.subscriberBufferBytes) {
            dropped = true;
            error_code ignored;
            socket.close(ignored); // ends the write and the watch at once
        }
        wake.cancel();
    }

    EventStreams& streams;
    tcp::socket& socket;
    std::uint64_t lastId = 0;
    std::string sending;
    std::size_t sent = 0;
    std::string pending;
    bool dropped = false;
    // Waits until the next heartbeat; cancelled when events come.
    asio::steady_timer wake;
    std::list<Subscriber*>::iterator entry;
};

namespace {

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> writeEvents(Subscriber& sub) {
    const auto beat = std::max<std::chrono::milliseconds>(sub.streams.limits().heartbeat,
                                                          std::chrono::milliseconds(1));
    auto nextBeat = std::chrono::steady_clock::now() + beat;
    for (;;) {
        if (sub.dropped || cancelled(co_await asio::this_coro::cancellation_state))
            co_return;
        if (sub.sent == sub.sending.size()) {
            if (sub.pending.empty()) {
                sub.wake.expires_at(nextBeat);
                auto [ec] = co_await sub.wake.async_wait(tuple_awaitable);
                if (!ec) {
                    sub.pending.append(": heartbeat\n\n");
                    nextBeat = std::chrono::steady_clock::now() + beat;
                }
                continue;
            }
            sub.sending.swap(sub.pending);
            sub.pending.clear();
            sub.sent = 0;
        }
        auto [ec, n] = co_await sub.socket.async_write_some(
            asio::buffer(sub.sending.data() + sub.sent, sub.sending.size() - sub.sent),
            tuple_awaitable);
        if (ec)
            co_return;
        sub.sent += n;
    }
}

// Ends when the client closes its side (or sends more than a stream client would).
asio::awaitable<void> watchClosed(tcp::socket& socket) {
    std::array<char, 512> scratch;
    std::size_t total = 0;
    while (total < 64 * 1024) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
        if (ec)
            co_return;
        total += n;
    }
}

// The answer to a stream refused because the subscribers are at their limit.
std::string subscribersFullAnswer(const HttpServerOptions& options, std::string_view date) {
    const QString text = QStringLiteral("too many event subscribers");
    const HttpAnswer answer =
        options.errorAnswer ? options.errorAnswer(503, text) : HttpAnswer(503, text);
    std::string bytes;
    wire::appendAnswer(bytes, answer, false, date);
    return bytes;
}

} // namespace

EventStreams::EventStreams(const HttpLimits& limits, const HttpServerOptions& options,
                           std::shared_ptr<EventRing> ring)
    : limits_(limits), options_(options), ring_(std::move(ring)) {}

bool EventStreams::full() const {
    return count_ >= std::max(0, limits_.maxSubscribers);
}

void EventStreams::published(asio::io_context& ioc) {
    if (!fanOutQueued_.exchange(true))
        asio::post(ioc, [this] { fanOut(); });
}

// I/O thread: hands the new events to every subscriber.
void EventStreams::fanOut() {
    // Cleared before the ring is read: an event published from here on queues another.
    fanOutQueued_ = false;
    for (Subscriber* subscriber : subscribers_)
        subscriber->takeNew();
}

asio::awaitable<void> EventStreams::serve(boost::beast::tcp_stream& stream, const HttpAnswer& head,
                                          const std::optional<QByteArray>& lastEventIdField,
                                          wire::DateCache& date) {
    using namespace asio::experimental::awaitable_operators;
    stream.expires_never();
    tcp::socket& socket = stream.socket();
    error_code ignored;
    if (full()) {
        const std::string bytes = subscribersFullAnswer(options_, date.now());
        co_await asio::async_write(socket, asio::buffer(bytes), tuple_awaitable);
        socket.close(ignored);
        co_return;
    }
    // The kernel's share of a stalled stream stays small, so the limit above means something.
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(
                          std::max<std::size_t>(limits_.subscriberBufferBytes, 4096))),
                      ignored);

    // Where the stream begins is settled before the subscriber is counted: an event published
    // (on another thread) once count() shows it is one this stream carries, never one it
    // takes as its starting point and skips.
    std::string start;
    wire::appendEventStreamHead(start, head, date.now());
    start.append("retry: 2000\n\n");
    std::optional<std::uint64_t> after;
    if (lastEventIdField)
        after = parseLastEventId(std::string_view(
            lastEventIdField->constData(), static_cast<std::size_t>(lastEventIdField->size())));
    std::uint64_t lastId = 0;
    if (after) {
        EventRing::Missed missed = ring_->since(*after);
        if (missed.lost)
            start.append(eventFrame(missed.lastId, "reset",
                                    std::string_view(options_.resetEventData.constData(),
                                                     std::size_t(options_.resetEventData.size()))));
        else
            start.append(missed.frames);
        lastId = missed.lastId;
    } else {
        lastId = ring_->lastId();
    }
    Subscriber sub(*this, socket, lastId, std::move(start));
    co_await (writeEvents(sub) || watchClosed(socket));
    socket.close(ignored);
}

} // namespace kelvarin::http
