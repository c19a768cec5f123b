#include "io/HttpSession.h"

#include "io/HttpIo.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

namespace kelvarin::http {

namespace beast = boost::beast;

namespace {

// Counts one open connection and reports its start and end to the owning thread. Does
// nothing once stop() tears the server down.
class ConnectionSlot {
public:
    explicit ConnectionSlot(IoState& io) : io_(io) { io_.handOver.connected(); }
    ~ConnectionSlot() {
        if (io_.shuttingDown)
            return;
        io_.listener.connectionClosed();
        io_.handOver.disconnected();
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    IoState& io_;
};

bool takesEveryMethod(const HttpServerOptions& options, const HttpRequestInfo& info) {
    return options.takesEveryMethod && options.takesEveryMethod(info);
}

// Where a reconnecting client's stream resumes: the Last-Event-ID field, else the owner's
// query parameter for it (EventSource cannot send the field on its first connection: a
// page that fetched the status first may name its event number as a parameter).
std::optional<QByteArray> resumePoint(const HttpServerOptions& options,
                                      const HttpRequestInfo& info) {
    if (info.lastEventId || options.resumeKey.isEmpty())
        return info.lastEventId;
    const QString prefix = options.resumeKey + u'=';
    for (const QString& entry : info.params) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size()).toLatin1();
    }
    return std::nullopt;
}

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

void tellAnswered(const HttpServer& server, std::string_view path, int status,
                  std::optional<std::chrono::nanoseconds> duration) {
    if (server.onAnswered)
        server.onAnswered({path, status, duration});
}

} // namespace

asio::awaitable<void> serveConnection(IoState& io, tcp::socket socket) {
    ConnectionSlot slot(io);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    UnfinishedEntry unfinished(io.admission, stream);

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
    } else if (HttpRequestInfo info = reader.info();
               reader.callsHandler() || takesEveryMethod(io.options, info)) {
        head = reader.isHead();
        info.peer = peerOf(stream.socket());
        if (std::optional<HttpAnswer> read = io.handOver.read(info)) {
            answer = std::move(*read);
            if (answer.eventStream && !head) {
                const std::optional<QByteArray> lastEventId = resumePoint(io.options, info);
                io.handOver.readServed(std::move(info));
                // Counted as it is answered: 503 when the subscribers are at their limit.
                tellAnswered(io.server, reader.path(), io.events.full() ? 503 : answer.status,
                             std::nullopt);
                co_await io.events.serve(stream, answer, lastEventId, io.date);
                co_return;
            }
            io.handOver.readServed(std::move(info));
        } else {
            stream.expires_never();
            answer = co_await io.handOver.command(std::move(info), asio::use_awaitable);
        }
    }

    if (answer.work) {
        if (io.workers.hasRoom()) {
            answer = co_await io.workers.run(std::move(answer.work), asio::use_awaitable);
        } else {
            const QString busy = QStringLiteral("busy: too many slow requests at once; try again");
            answer =
                io.options.errorAnswer ? io.options.errorAnswer(503, busy) : HttpAnswer(503, busy);
            answer.headers.emplaceBack("Retry-After", "1");
        }
        answer.work = nullptr; // an answer made by a worker is sent as it is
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

} // namespace kelvarin::http
