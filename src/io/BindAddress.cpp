/*
 * Parses an address literal, then tries it on a throwaway TCP socket, reporting the first step
 * that fails.
 */
#include "io/BindAddress.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kelvarin {

QString bindAddressProblem(const QString& address) {
    namespace ip = boost::asio::ip;
    boost::system::error_code ec;
    const ip::address parsed = ip::make_address(address.trimmed().toStdString(), ec);
    if (ec)
        return QStringLiteral("not an IPv4 or IPv6 address (a name such as localhost is not "
                              "one: write 127.0.0.1)");
    boost::asio::io_context context;
    ip::tcp::acceptor probe(context);
    // Port 0 lets the system pick a free one, so a port in use cannot fail the probe.
    const ip::tcp::endpoint endpoint(parsed, 0);
    probe.open(endpoint.protocol(), ec);
    // Skipped after a failed open, whose error stays in ec.
    if (!ec)
        probe.bind(endpoint, ec);
    if (ec)
        return QStringLiteral("this machine has no such address (%1)")
            .arg(QString::fromLocal8Bit(ec.message()));
    return {};
}

} // namespace kelvarin
