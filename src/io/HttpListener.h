#pragma once

// The HTTP server's listener: binds its ports, accepts connections up to the limit, and
// when every slot is taken and a client waits, sheds the oldest connection that has not
// sent its whole request yet.

#include "io/HttpAsio.h"
#include "io/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <QString>
#include <functional>
#include <list>
#include <optional>

namespace kelvarin::http {

class UnfinishedEntry;

// The connections now open, and those still sending their request, oldest first (I/O
// thread only). Outlives the coroutines of the connections, which leave it as they go.
struct Admission {
    int open = 0;
    std::list<UnfinishedEntry*> unfinished;
};

// Keeps a connection on the list of those still sending their request, for as long as it
// lives or until the request is whole.
class UnfinishedEntry {
public:
    UnfinishedEntry(Admission& admission, boost::beast::tcp_stream& stream);
    ~UnfinishedEntry() { finish(); }
    UnfinishedEntry(const UnfinishedEntry&) = delete;
    UnfinishedEntry& operator=(const UnfinishedEntry&) = delete;

    void finish();
    // Closes the connection to make room: its read ends, and its slot frees as it closes.
    void shed();

private:
    Admission& admission_;
    boost::beast::tcp_stream& stream_;
    std::list<UnfinishedEntry*>::iterator entry_;
    bool listed_ = true;
};

class Listener {
public:
    Listener(asio::io_context& ioc, Admission& admission, const HttpLimits& limits);

    // Binds on the port (0: the system picks one) at the address, or on every IPv4 and,
    // where the system has it, every IPv6 address. Returns the port bound. Throws
    // StationError when either cannot listen; then nothing listens.
    quint16 bind(quint16 port, const QString& address);
    // I/O thread from here on: accepts on every bound listener and hands each connection,
    // already counted in Admission::open, to `serve`.
    void start(std::function<void(tcp::socket)> serve);
    // A connection counted by the listener has closed: its slot is free.
    void connectionClosed();
    // Closes the listeners. Safe when none is open.
    void close();

private:
    asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
    bool full() const;
    void shedOldestUnfinished();

    asio::io_context& ioc_;
    Admission& admission_;
    const HttpLimits& limits_;
    std::function<void(tcp::socket)> serve_;
    std::optional<tcp::acceptor> v4_;
    std::optional<tcp::acceptor> v6_;
    // Cancelled whenever a connection closes, so that an accept loop held back by the
    // connection limit looks again. Its expiry never changes: every wait lasts until a
    // cancel, and both loops can wait on it at once.
    asio::steady_timer slotFreed_;
};

} // namespace kelvarin::http
