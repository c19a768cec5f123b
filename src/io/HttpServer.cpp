/*
 * Runs an HTTP server on an I/O thread of its own. start() builds the I/O state, binds and then
 * spawns a coroutine for each accepted connection; stop() ends the thread first and only then
 * takes that state apart. Port, address and options are taken up by start(), so a change made
 * while running counts from the next start. The event ring outlives the I/O state, so a restart
 * goes on with the same ring.
 */
#include "io/HttpServer.h"

#include "io/HttpIo.h"
#include "io/HttpSession.h"

#include "core/Ascii.h"

#include <boost/asio/co_spawn.hpp>

#include <QPointer>
#include <exception>

namespace kelvarin {

// Shared by the copies of one reply. When the last copy goes without an answer, the destructor
// sends the 500, so a handler that drops its reply still ends the request.
struct HttpReply::State {
    explicit State(std::function<void(HttpAnswer)> s) : send(std::move(s)) {}
    ~State() {
        if (!answered)
            send({500, QStringLiteral("No answer")});
    }
    std::function<void(HttpAnswer)> send;
    bool answered = false;
};

bool isClassicMethod(QStringView method) {
    return asciiEqualsNoCase(method, u"GET") || asciiEqualsNoCase(method, u"HEAD") ||
           asciiEqualsNoCase(method, u"POST");
}

HttpReply::HttpReply(std::function<void(HttpAnswer)> send)
    : state_(std::make_shared<State>(std::move(send))) {}

void HttpReply::operator()(HttpAnswer answer) const {
    if (state_->answered)
        return;
    // Set before sending, so that a call made from inside send() finds the reply already answered.
    state_->answered = true;
    state_->send(std::move(answer));
}

bool HttpReply::answered() const {
    return state_->answered;
}

struct HttpServer::Private {
    HttpLimits limits;
    HttpServerOptions options;
    std::shared_ptr<EventRing> ring;
    QString bindAddress;
    quint16 port = 0;
    quint16 boundPort = 0;
    std::unique_ptr<http::IoState> io;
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

void HttpServer::setOptions(HttpServerOptions options) {
    d->options = std::move(options);
}

std::uint64_t HttpServer::publishEvent(std::string_view type, std::string_view data) {
    const std::uint64_t id = d->ring->append(type, data);
    // While stopped, the event still enters the ring and gets its id; there are just no open
    // streams to tell.
    if (d->io)
        d->io->events.published(d->io->ioc);
    return id;
}

std::uint64_t HttpServer::lastEventId() const {
    return d->ring->lastId();
}

int HttpServer::subscriberCount() const {
    return d->io ? d->io->events.count() : 0;
}

// With port 0 set, this gives the system's choice while running and 0 again after stop().
quint16 HttpServer::port() const {
    return d->io ? d->boundPort : d->port;
}

bool HttpServer::active() const {
    return d->io != nullptr;
}

void HttpServer::start() {
    if (d->io)
        return;
    auto io = std::make_unique<http::IoState>(*this, d->limits, d->options, d->ring);
    // Throws before the receiver and the thread exist, so a failed bind leaves the server stopped.
    const quint16 bound = io->listener.bind(d->port, d->bindAddress);

    // Lives on the calling thread, which is where the handed-over work will run. The queue must
    // know it before the I/O thread starts.
    auto* receiver = new QObject;
    io->handOver.open(receiver);
    io->listener.start([io = io.get()](http::tcp::socket socket) {
        boost::asio::co_spawn(io->ioc, http::serveConnection(*io, std::move(socket)),
                              [](std::exception_ptr) {});
    });
    io->thread = std::thread([&ioc = io->ioc] {
        // run() may be called again after an exception; the work guard keeps it from returning
        // while idle, until stop().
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
    // Emptied first, so active() is false and a nested stop() returns at once.
    std::unique_ptr<http::IoState> io = std::move(d->io);
    io->ioc.stop();
    if (io->thread.joinable())
        io->thread.join();
    io->workers.stop();

    // From here on only this thread touches the server's state.
    io->shuttingDown = true;
    io->listener.close();
    // Dropping the hand-overs that never ran, and those still waiting for their answers,
    // destroys the coroutines waiting for them.
    io->handOver.close();

    const bool insideHandOver = io->handOver.running();
    if (d->receiver) {
        // The wake-up being delivered to the receiver is still on the stack, so its deletion waits
        // for the event loop.
        if (insideHandOver)
            d->receiver->deleteLater();
        else
            delete d->receiver.data();
    }
    if (insideHandOver) {
        // stop() was called from a hand-over that still holds its connection's coroutine:
        // the io_context has to outlive it, so the queue frees it when that returns.
        http::IoState* raw = io.get();
        // Ownership moves to the queue, which drain() itself keeps alive while it frees the state.
        // Otherwise the state dies at the end of stop().
        raw->handOver.keepUntilIdle(std::shared_ptr<void>(
            io.release(), [](void* state) { delete static_cast<http::IoState*>(state); }));
    }
}

} // namespace kelvarin
