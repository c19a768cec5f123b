#include "io/HttpListener.h"

#include "core/StationError.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <exception>

namespace kelvarin::http {

namespace {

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

} // namespace

// Binds both listeners on the port; with port 0 the system picks one for IPv4 and IPv6
// takes the same, trying again a few times should that one be taken on IPv6.
quint16 Listener::bind(quint16 port, const QString& bindAddress) {
    if (!bindAddress.isEmpty()) {
        error_code ec;
        const asio::ip::address address = asio::ip::make_address(bindAddress.toStdString(), ec);
        if (ec)
            throw StationError(
                QStringLiteral("Could not bind socket on %1: not an address").arg(bindAddress));
        std::optional<tcp::acceptor>& acceptor = address.is_v4() ? v4_ : v6_;
        acceptor.emplace(ioc_);
        if (auto failed = listen(*acceptor, {address, port}))
            throwBindError(failed, port);
        return acceptor->local_endpoint().port();
    }
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 1;; ++attempt) {
        v4_.emplace(ioc_);
        v6_.emplace(ioc_);
        if (auto ec = listen(*v4_, {tcp::v4(), port}))
            throwBindError(ec, port);
        const quint16 bound = v4_->local_endpoint().port();
        const auto ec = listen(*v6_, {tcp::v6(), bound});
        if (!ec)
            return bound;
        if (meansNoIpv6(ec)) {
            v6_.reset();
            return bound;
        }
        v4_->close();
        if (attempt >= attempts || ec != asio::error::address_in_use)
            throwBindError(ec, port);
    }
}

Listener::Listener(asio::io_context& ioc, Admission& admission, const HttpLimits& limits)
    : ioc_(ioc), admission_(admission), limits_(limits),
      slotFreed_(ioc, asio::steady_timer::time_point::max()) {}

void Listener::start(std::function<void(tcp::socket)> serve) {
    serve_ = std::move(serve);
    for (std::optional<tcp::acceptor>* acceptor : {&v4_, &v6_}) {
        if (*acceptor)
            asio::co_spawn(ioc_, acceptLoop(**acceptor), [](std::exception_ptr) {});
    }
}

void Listener::connectionClosed() {
    --admission_.open;
    slotFreed_.cancel();
}

void Listener::close() {
    error_code ignored;
    if (v4_)
        v4_->close(ignored);
    if (v6_)
        v6_->close(ignored);
}

bool Listener::full() const {
    return admission_.open >= std::max(1, limits_.maxConnections);
}

// All slots are taken and a client waits: the oldest connection that has not sent a whole
// request yet is closed to make room, so that idle clients cannot lock a real one out for
// the whole read deadline. Connections whose requests are being answered are never closed.
void Listener::shedOldestUnfinished() {
    if (!admission_.unfinished.empty())
        admission_.unfinished.front()->shed();
}

asio::awaitable<void> Listener::acceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
        while (full()) {
            // Room is made only for a client that is there to be accepted.
            co_await acceptor.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
            if (!acceptor.is_open())
                co_return;
            if (!full())
                break;
            shedOldestUnfinished();
            co_await slotFreed_.async_wait(tuple_awaitable);
            if (!acceptor.is_open())
                co_return;
        }
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (!acceptor.is_open() || ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            // Out of file descriptors or the like: wait a moment rather than spin.
            asio::steady_timer pause(ioc_, std::chrono::milliseconds(50));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        ++admission_.open;
        serve_(std::move(socket));
    }
}

UnfinishedEntry::UnfinishedEntry(Admission& admission, boost::beast::tcp_stream& stream)
    : admission_(admission), stream_(stream),
      entry_(admission.unfinished.insert(admission.unfinished.end(), this)) {}

void UnfinishedEntry::finish() {
    if (listed_)
        admission_.unfinished.erase(entry_);
    listed_ = false;
}

void UnfinishedEntry::shed() {
    finish();
    error_code ignored;
    stream_.socket().close(ignored);
}

} // namespace kelvarin::http
