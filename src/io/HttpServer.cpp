#include "io/HttpServer.h"

#include "core/StationError.h"
#include "io/EventRing.h"
#include "io/HandOverQueue.h"
#include "io/HttpWire.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <QPointer>
#include <atomic>
#include <list>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvarin {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A connection's coroutine waiting on the I/O thread for its command's answer.
struct Waiting {
    virtual ~Waiting() = default;
    virtual void resume(HttpAnswer answer) = 0;
};

template <class Handler> struct WaitingBy final : Waiting {
    explicit WaitingBy(Handler&& h) : handler(std::move(h)) {}
    void resume(HttpAnswer answer) override { std::move(handler)(std::move(answer)); }
    Handler handler;
};

struct Answered {
    std::unique_ptr<Waiting> waiting;
    HttpAnswer answer;
};

// Everything one running server owns on the I/O side. Made by start(), destroyed by
// stop() after the I/O thread has ended. The flags come first so that they outlive the
// io_context: destroying it destroys the coroutines still waiting, and those look at the
// flags on their way out.
struct IoState {
    IoState(HttpServer& server, const HttpLimits& limits, std::shared_ptr<EventRing> ring)
        : server(server), limits(limits), ring(std::move(ring)) {}

    HttpServer& server;
    const HttpLimits limits;
    const std::shared_ptr<EventRing> ring;
    std::shared_ptr<HandOverQueue> queue = std::make_shared<HandOverQueue>();
    bool shuttingDown = false; // set by stop() once the I/O thread has ended
    int openConnections = 0;   // I/O thread only
    wire::DateCache date;      // I/O thread only
    // The connections that have not sent a whole request yet, oldest first (I/O thread
    // only). Declared before the I/O context: the coroutines that list themselves here are
    // destroyed with the context, and take themselves off the list as they go.
    std::list<class UnfinishedEntry*> unfinished;
    // The event streams now open (I/O thread only), and whether a fan-out of new events to
    // them is on its way to the I/O thread.
    std::list<struct Subscriber*> subscribers;
    std::atomic<int> subscriberCount{0};
    std::atomic<bool> fanOutQueued{false};

    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    std::optional<tcp::acceptor> v4;
    std::optional<tcp::acceptor> v6;
    // Cancelled whenever a connection closes, so that an accept loop held back by the
    // connection limit looks again. Its expiry never changes: every wait lasts until a
    // cancel, and both loops can wait on it at once.
    asio::steady_timer slotFreed{ioc, asio::steady_timer::time_point::max()};
    // Connection events ride along with the next command's wake-up of the owning thread;
    // when none comes, this timer wakes it a little later.
    asio::steady_timer announceTimer{ioc};
    bool announceArmed = false; // I/O thread only
    // The commands handed to the owning thread and not answered yet, by number (owning
    // thread only). Cleared by stop() while the I/O context still exists: each holds its
    // connection's coroutine.
    std::unordered_map<std::uint64_t, std::unique_ptr<Waiting>> waiting;
    std::uint64_t nextWaiting = 0;
    // Answers made on the owning thread, sent back to the I/O thread together: one
    // wake-up of the I/O thread for all the answers of one round of hand-overs.
    std::vector<Answered> answered; // owning thread only
    std::thread thread;
};

// Owning thread: hands the answers collected so far to the I/O thread in one go.
void sendAnswers(IoState& io) {
    asio::post(io.ioc, [batch = std::move(io.answered)]() mutable {
        for (Answered& answered : batch)
            answered.waiting->resume(std::move(answered.answer));
    });
    io.answered.clear();
}

void runCommand(HttpServer& server, const HttpRequestInfo& request, const HttpReply& reply) {
    try {
        if (server.onCommandGet)
            server.onCommandGet(request, reply);
        else
            reply({});
    } catch (const StationError& error) {
        reply({500, error.text()});
    } catch (const std::exception& error) {
        reply({500, QString::fromLocal8Bit(error.what())});
    } catch (...) {
        reply({500, QStringLiteral("Unknown error")});
    }
}

// Owning thread: sends a command's answer back to its connection. Answers made while the
// hand-overs run go back together once they are done; a later one goes at once.
void answerWaiting(IoState& io, std::uint64_t id, HttpAnswer answer) {
    const auto found = io.waiting.find(id);
    if (found == io.waiting.end())
        return;
    const bool first = io.answered.empty();
    io.answered.push_back({std::move(found->second), std::move(answer)});
    io.waiting.erase(found);
    if (!first)
        return;
    if (io.queue->running())
        io.queue->push([io = &io] { sendAnswers(*io); });
    else
        sendAnswers(io);
}

// An answer from the I/O thread's read handler, or none.
std::optional<HttpAnswer> runRead(HttpServer& server, const HttpRequestInfo& request) {
    try {
        if (server.onRead)
            return server.onRead(request);
    } catch (...) {
        // The owning thread answers it instead, with the error if there is one.
    }
    return std::nullopt;
}

void tellAnswered(HttpServer& server, std::string_view path, int status,
                  std::optional<std::chrono::nanoseconds> duration) {
    if (server.onAnswered)
        server.onAnswered({path, status, duration});
}

void runEvent(const std::function<void()>& event) {
    try {
        if (event)
            event();
    } catch (...) {
        // A connection event has nothing to answer; its failure must not reach the
        // event loop.
    }
}

// Hands the request to the owning thread and completes with its answer on the I/O
// thread. The I/O thread goes on serving others meanwhile.
template <class Token>
auto commandOnOwnerThread(IoState& io, HttpRequestInfo request, Token&& token) {
    return asio::async_initiate<Token, void(HttpAnswer)>(
        [&io](auto handler, HttpRequestInfo request) {
            io.queue->push(
                [io = &io, handler = std::move(handler), request = std::move(request)]() mutable {
                    const std::uint64_t id = io->nextWaiting++;
                    io->waiting.emplace(
                        id, std::make_unique<WaitingBy<decltype(handler)>>(std::move(handler)));
                    // stop() closes the queue before it frees the state: once closed, nobody
                    // waits any more.
                    HttpReply reply([io, queue = io->queue, id](HttpAnswer answer) {
                        if (!queue->isClosed())
                            answerWaiting(*io, id, std::move(answer));
                    });
                    runCommand(io->server, request, reply);
                });
        },
        token, std::move(request));
}

// Queues a connection event for the owning thread without waking it at once: the panel
// text it sets can wait a few milliseconds, and a busy server saves a wake-up per event.
template <class Work> void pushEvent(IoState& io, Work&& work) {
    if (!io.queue->pushQuietly(std::forward<Work>(work)) || io.announceArmed)
        return;
    io.announceArmed = true;
    io.announceTimer.expires_after(std::chrono::milliseconds(10));
    io.announceTimer.async_wait([&io](const error_code&) {
        io.announceArmed = false;
        io.queue->announce();
    });
}

// Counts one open connection and reports its start and end to the owning thread. Does
// nothing once stop() tears the server down.
class ConnectionSlot {
public:
    explicit ConnectionSlot(IoState& io) : io_(io) {
        pushEvent(io_, [server = &io_.server] { runEvent(server->onConnect); });
    }
    ~ConnectionSlot() {
        if (io_.shuttingDown)
            return;
        --io_.openConnections;
        io_.slotFreed.cancel();
        pushEvent(io_, [server = &io_.server] { runEvent(server->onDisconnect); });
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    IoState& io_;
};

// After an error answer the client may still be sending (a big body, say): read and drop
// what comes for a short while, so that closing does not reset the connection before the
// client has read the answer.
asio::awaitable<void> drainBeforeClose(beast::tcp_stream& stream,
                                       std::chrono::milliseconds deadline) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::min<std::chrono::milliseconds>(deadline, std::chrono::seconds(2)));
    std::array<char, 4096> scratch;
    std::size_t total = 0;
    while (total < 1024 * 1024) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), tuple_awaitable);
        if (ec)
            break;
        total += n;
    }
}

// Keeps a connection on the list of those still sending their request, for as long as it
// lives or until the request is whole.
class UnfinishedEntry {
public:
    UnfinishedEntry(IoState& io, beast::tcp_stream& stream)
        : io_(io), stream_(stream), entry_(io.unfinished.insert(io.unfinished.end(), this)) {}
    ~UnfinishedEntry() { finish(); }
    UnfinishedEntry(const UnfinishedEntry&) = delete;
    UnfinishedEntry& operator=(const UnfinishedEntry&) = delete;

    void finish() {
        if (listed_)
            io_.unfinished.erase(entry_);
        listed_ = false;
    }
    // Closes the connection to make room: its read ends, and its slot frees as it closes.
    void shed() {
        finish();
        error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    IoState& io_;
    beast::tcp_stream& stream_;
    std::list<UnfinishedEntry*>::iterator entry_;
    bool listed_ = true;
};

// All slots are taken and a client waits: the oldest connection that has not sent a whole
// request yet is closed to make room, so that idle clients cannot lock a real one out for
// the whole read deadline. Connections whose requests are being answered are never closed.
void shedOldestUnfinished(IoState& io) {
    if (!io.unfinished.empty())
        io.unfinished.front()->shed();
}

// One open event stream (I/O thread only). The publisher never touches it: new events
// wait in the ring until a fan-out on the I/O thread copies them here. `sending` is what
// the socket is taking now, `pending` what comes after; when the two hold more than the
// limit, the client has stopped reading and is dropped.
struct Subscriber {
    Subscriber(IoState& io, tcp::socket& socket)
        : io(io), socket(socket), wake(io.ioc),
          entry(io.subscribers.insert(io.subscribers.end(), this)) {
        ++io.subscriberCount;
    }
    ~Subscriber() {
        io.subscribers.erase(entry);
        --io.subscriberCount;
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::size_t waiting() const { return sending.size() - sent + pending.size(); }

    // Takes the events published since the last ones it has.
    void takeNew() {
        if (dropped)
            return;
        lastId = io.ring->appendSince(lastId, pending);
        if (waiting() > io.limits.subscriberBufferBytes) {
            dropped = true;
            error_code ignored;
            socket.close(ignored); // ends the write and the watch at once
        }
        wake.cancel();
    }

    IoState& io;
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

// I/O thread: hands the new events to every subscriber.
void fanOut(IoState& io) {
    // Cleared before the ring is read: an event published from here on queues another.
    io.fanOutQueued = false;
    for (Subscriber* subscriber : io.subscribers)
        subscriber->takeNew();
}

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> writeEvents(Subscriber& sub) {
    const auto beat =
        std::max<std::chrono::milliseconds>(sub.io.limits.heartbeat, std::chrono::milliseconds(1));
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

std::string subscribersFullAnswer(IoState& io) {
    HttpAnswer answer;
    answer.status = 503;
    answer.contentType = "application/json; charset=utf-8";
    answer.body = R"({"error":"too many event subscribers"})";
    std::string bytes;
    wire::appendAnswer(bytes, answer, false, io.date.now());
    return bytes;
}

// The rest of the connection's life: the stream's head, then the events a reconnecting
// client missed (or, when the ring no longer has them all, a "reset" event), then every new
// event and a heartbeat comment while the client stays.
asio::awaitable<void> serveEvents(IoState& io, beast::tcp_stream& stream, const HttpAnswer& head,
                                  const std::optional<QByteArray>& lastEventIdField) {
    using namespace asio::experimental::awaitable_operators;
    stream.expires_never();
    tcp::socket& socket = stream.socket();
    error_code ignored;
    if (io.subscriberCount >= std::max(0, io.limits.maxSubscribers)) {
        const std::string bytes = subscribersFullAnswer(io);
        co_await asio::async_write(socket, asio::buffer(bytes), tuple_awaitable);
        socket.close(ignored);
        co_return;
    }
    // The kernel's share of a stalled stream stays small, so the limit above means something.
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(
                          std::max<std::size_t>(io.limits.subscriberBufferBytes, 4096))),
                      ignored);

    Subscriber sub(io, socket);
    wire::appendEventStreamHead(sub.pending, head, io.date.now());
    sub.pending.append("retry: 2000\n\n");
    std::optional<std::uint64_t> after;
    if (lastEventIdField)
        after = parseLastEventId(std::string_view(
            lastEventIdField->constData(), static_cast<std::size_t>(lastEventIdField->size())));
    if (after) {
        EventRing::Missed missed = io.ring->since(*after);
        if (missed.lost)
            sub.pending.append(eventFrame(missed.lastId, "reset",
                                          R"({"reason":"missed events are no longer kept"})"));
        else
            sub.pending.append(missed.frames);
        sub.lastId = missed.lastId;
    } else {
        sub.lastId = io.ring->lastId();
    }
    co_await (writeEvents(sub) || watchClosed(socket));
    socket.close(ignored);
}

// The client's address as text; an IPv4 address reaching an IPv6 socket shows as IPv4.
QString peerOf(const tcp::socket& socket) {
    error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec)
        return {};
    asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return QString::fromStdString(address.to_string());
}

asio::awaitable<void> serveConnection(IoState& io, tcp::socket socket) {
    ConnectionSlot slot(io);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    UnfinishedEntry unfinished(io, stream);

    wire::RequestReader reader(io.limits);
    beast::flat_buffer buffer;
    stream.expires_after(io.limits.readTimeout);
    while (reader.state() == wire::ReadState::NeedMore) {
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
        if (ec == asio::error::eof) {
            reader.feedEnd();
            break;
        }
        if (ec)
            co_return; // deadline passed or connection lost: close without an answer
        buffer.commit(n);
        const auto data = buffer.cdata();
        buffer.consume(
            reader.feed(std::string_view(static_cast<const char*>(data.data()), data.size())));
    }
    unfinished.finish();
    const auto requestRead = std::chrono::steady_clock::now();

    HttpAnswer answer;
    bool head = false;
    const bool failed = reader.state() == wire::ReadState::Failed;
    if (failed) {
        if (reader.failureStatus() == 0)
            co_return;
        answer.status = reader.failureStatus();
    } else if (reader.callsHandler() || wire::takesEveryMethod(reader.path())) {
        head = reader.isHead();
        HttpRequestInfo info = reader.info();
        info.peer = peerOf(stream.socket());
        if (std::optional<HttpAnswer> read = runRead(io.server, info)) {
            answer = std::move(*read);
            if (answer.eventStream && !head) {
                // EventSource cannot send the field on its first connection: a page that
                // fetched the status first may name its event number as a parameter.
                std::optional<QByteArray> lastEventId = info.lastEventId;
                for (const QString& entry : info.params) {
                    if (!lastEventId && entry.startsWith(QLatin1StringView("lastEventId=")))
                        lastEventId = entry.mid(12).toLatin1();
                }
                pushEvent(io, [server = &io.server, info = std::move(info)] {
                    runEvent([server, &info] {
                        if (server->onReadServed)
                            server->onReadServed(info);
                    });
                });
                tellAnswered(io.server, reader.path(), answer.status, std::nullopt);
                co_await serveEvents(io, stream, answer, lastEventId);
                co_return;
            }
            pushEvent(io, [server = &io.server, info = std::move(info)] {
                runEvent([server, &info] {
                    if (server->onReadServed)
                        server->onReadServed(info);
                });
            });
        } else {
            stream.expires_never();
            answer = co_await commandOnOwnerThread(io, std::move(info), asio::use_awaitable);
        }
    }

    std::string bytes;
    wire::appendAnswer(bytes, answer, head, io.date.now());
    stream.expires_after(io.limits.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
    tellAnswered(io.server, failed ? std::string_view() : reader.path(), answer.status,
                 std::chrono::steady_clock::now() - requestRead);
    if (!ec && failed)
        co_await drainBeforeClose(stream, io.limits.readTimeout);
    stream.socket().close(ignored);
}

asio::awaitable<void> acceptLoop(IoState& io, tcp::acceptor& acceptor) {
    for (;;) {
        while (io.openConnections >= std::max(1, io.limits.maxConnections)) {
            // Room is made only for a client that is there to be accepted.
            co_await acceptor.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
            if (!acceptor.is_open())
                co_return;
            if (io.openConnections < std::max(1, io.limits.maxConnections))
                break;
            shedOldestUnfinished(io);
            co_await io.slotFreed.async_wait(tuple_awaitable);
            if (!acceptor.is_open())
                co_return;
        }
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (!acceptor.is_open() || ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            // Out of file descriptors or the like: wait a moment rather than spin.
            asio::steady_timer pause(io.ioc, std::chrono::milliseconds(50));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        ++io.openConnections;
        asio::co_spawn(io.ioc, serveConnection(io, std::move(socket)), [](std::exception_ptr) {});
    }
}

[[noreturn]] void throwBindError(const error_code& ec, quint16 port) {
    if (ec == asio::error::address_in_use)
        throw StationError(QStringLiteral("Could not bind socket. Address and port are already "
                                          "in use."));
    throw StationError(QStringLiteral("Could not bind socket on port %1: %2")
                           .arg(port)
                           .arg(QString::fromLocal8Bit(ec.message())));
}

// A listener must never share its port with another program's. On Linux SO_REUSEADDR only
// lets it bind a port whose old connections wait out TIME_WAIT (a restart at once); a port
// someone listens on stays refused. On Windows the same option would let a second listener
// bind the port in use, so there the listener asks for exclusive use instead.
void keepPortToItself(tcp::acceptor& acceptor, error_code& ec) {
#ifdef _WIN32
    using exclusive_address_use =
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
#else
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
}

// Opens, binds and listens; returns the error instead of throwing so that the caller can
// tell a missing IPv6 from a real failure.
error_code listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return ec;
    keepPortToItself(acceptor, ec);
    if (!ec && endpoint.protocol() == tcp::v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

bool meansNoIpv6(const error_code& ec) {
    return ec == asio::error::address_family_not_supported ||
           ec == boost::system::errc::address_not_available;
}

// Binds both listeners on the port; with port 0 the system picks one for IPv4 and IPv6
// takes the same, trying again a few times should that one be taken on IPv6.
quint16 bindListeners(IoState& io, quint16 port, const QString& bindAddress) {
    if (!bindAddress.isEmpty()) {
        error_code ec;
        const asio::ip::address address = asio::ip::make_address(bindAddress.toStdString(), ec);
        if (ec)
            throw StationError(
                QStringLiteral("Could not bind socket on %1: not an address").arg(bindAddress));
        std::optional<tcp::acceptor>& acceptor = address.is_v4() ? io.v4 : io.v6;
        acceptor.emplace(io.ioc);
        if (auto failed = listen(*acceptor, {address, port}))
            throwBindError(failed, port);
        return acceptor->local_endpoint().port();
    }
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 1;; ++attempt) {
        io.v4.emplace(io.ioc);
        io.v6.emplace(io.ioc);
        if (auto ec = listen(*io.v4, {tcp::v4(), port}))
            throwBindError(ec, port);
        const quint16 bound = io.v4->local_endpoint().port();
        const auto ec = listen(*io.v6, {tcp::v6(), bound});
        if (!ec)
            return bound;
        if (meansNoIpv6(ec)) {
            io.v6.reset();
            return bound;
        }
        io.v4->close();
        if (attempt >= attempts || ec != asio::error::address_in_use)
            throwBindError(ec, port);
    }
}

} // namespace

struct HttpReply::State {
    explicit State(std::function<void(HttpAnswer)> s) : send(std::move(s)) {}
    ~State() {
        if (!answered)
            send({500, QStringLiteral("No answer")});
    }
    std::function<void(HttpAnswer)> send;
    bool answered = false;
};

HttpReply::HttpReply(std::function<void(HttpAnswer)> send)
    : state_(std::make_shared<State>(std::move(send))) {}

void HttpReply::operator()(HttpAnswer answer) const {
    if (state_->answered)
        return;
    state_->answered = true;
    state_->send(std::move(answer));
}

bool HttpReply::answered() const {
    return state_->answered;
}

struct HttpServer::Private {
    HttpLimits limits;
    std::shared_ptr<EventRing> ring;
    QString bindAddress;
    quint16 port = 0;
    quint16 boundPort = 0;
    std::unique_ptr<IoState> io;
    QPointer<QObject> receiver; // the hand-over target on the owning thread
};

HttpServer::HttpServer(QObject* parent, HttpLimits limits)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->limits = limits;
    d->ring = std::make_shared<EventRing>(limits.eventRing);
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::setPort(quint16 port) {
    d->port = port;
}

void HttpServer::setBindAddress(const QString& address) {
    d->bindAddress = address.trimmed();
}

std::uint64_t HttpServer::publishEvent(std::string_view type, std::string_view data) {
    const std::uint64_t id = d->ring->append(type, data);
    if (d->io && !d->io->fanOutQueued.exchange(true))
        asio::post(d->io->ioc, [io = d->io.get()] { fanOut(*io); });
    return id;
}

std::uint64_t HttpServer::lastEventId() const {
    return d->ring->lastId();
}

int HttpServer::subscriberCount() const {
    return d->io ? d->io->subscriberCount.load() : 0;
}

quint16 HttpServer::port() const {
    return d->io ? d->boundPort : d->port;
}

bool HttpServer::active() const {
    return d->io != nullptr;
}

void HttpServer::start() {
    if (d->io)
        return;
    auto io = std::make_unique<IoState>(*this, d->limits, d->ring);
    const quint16 bound = bindListeners(*io, d->port, d->bindAddress);

    auto* receiver = new QObject;
    io->queue->open(receiver);
    if (io->v4)
        asio::co_spawn(io->ioc, acceptLoop(*io, *io->v4), [](std::exception_ptr) {});
    if (io->v6)
        asio::co_spawn(io->ioc, acceptLoop(*io, *io->v6), [](std::exception_ptr) {});
    io->thread = std::thread([&ioc = io->ioc] {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (...) {
                // A failing handler must not end the server; go on serving.
            }
        }
    });
    d->receiver = receiver;
    d->boundPort = bound;
    d->io = std::move(io);
}

void HttpServer::stop() {
    if (!d->io)
        return;
    std::unique_ptr<IoState> io = std::move(d->io);
    io->ioc.stop();
    if (io->thread.joinable())
        io->thread.join();

    // From here on only this thread touches the server's state.
    io->shuttingDown = true;
    error_code ignored;
    if (io->v4)
        io->v4->close(ignored);
    if (io->v6)
        io->v6->close(ignored);
    // Dropping the hand-overs that never ran, and those still waiting for their answers,
    // destroys the coroutines waiting for them.
    io->queue->close();
    io->waiting.clear();

    const bool insideHandOver = io->queue->running();
    if (d->receiver) {
        if (insideHandOver)
            d->receiver->deleteLater();
        else
            delete d->receiver.data();
    }
    if (insideHandOver) {
        // stop() was called from a hand-over that still holds its connection's coroutine:
        // the io_context has to outlive it, so the queue frees it when that returns.
        IoState* raw = io.get();
        raw->queue->keepUntilIdle(std::shared_ptr<void>(
            io.release(), [](void* state) { delete static_cast<IoState*>(state); }));
    }
}

} // namespace kelvarin
