/*
 * Builds a station's configuration text, sends HTTP requests to it over IPv4 loopback and probes
 * its port. The request helpers build on each other: stationRequest() returns the raw answer,
 * jsonRequest() splits it into status and object, getJson() keeps the object. They block the
 * calling thread, so the server must be able to answer without it.
 */
#include "support/StationHttp.h"

#include "support/RawHttp.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvarin::test {

QByteArray configText(const StationConfig& c) {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    // Each arg() call fills the lowest-numbered places left, so the order of the calls matters:
    // the first takes %1 to %3, the last takes %7 although that stands early in the text.
    return QStringLiteral("[Connection]\r\nPort=%1\r\nAutoOpen=%2\r\n"
                          "[System]\r\nPromptClose=%7\r\nTray=0\r\nDebug=%3\r\n"
                          "[Network]\r\nNetPort=%4\r\nAutoStart=%5\r\n"
                          "[Weight]\r\nNumber=%6\r\n")
               .arg(c.port, flag(c.autoOpen), flag(c.debug))
               .arg(c.netPort)
               .arg(flag(c.autoStartNet))
               .arg(c.weightNum)
               .arg(flag(c.promptClose))
               .toUtf8() +
           c.extra;
}

QByteArray stationGet(quint16 port, const QByteArray& query, std::chrono::milliseconds timeout) {
    return exchange("127.0.0.1", port, "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    timeout);
}

int statusOf(const QByteArray& answer) {
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    // The prefix is nine characters long: "HTTP/1.1 404 Not Found" gives 404.
    return answer.mid(9, 3).toInt();
}

QByteArray stationRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                          const QByteArray& body, const QByteArray& type) {
    // "Connection: close" asks the server to end the connection after its answer; on one kept
    // open, exchange() would read on until its 15 s had passed.
    QByteArray text =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // POST and PUT state a length even for an empty body, as "Content-Length: 0".
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        text += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n";
    return exchange("127.0.0.1", port, text + "\r\n" + body, 15s);
}

JsonAnswer jsonRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                       const QByteArray& body, const QByteArray& type) {
    const QByteArray answer = stationRequest(port, method, target, body, type);
    // A body that is not a JSON object becomes an empty object.
    return {statusOf(answer), QJsonDocument::fromJson(bodyOf(answer)).object()};
}

QJsonObject getJson(quint16 port, const QByteArray& target) {
    return jsonRequest(port, "GET", target).body;
}

namespace {

// 0 when connected, else the errno of the failed connect.
int tryConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved before close(), which may change errno.
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

bool waitListening(quint16 port, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Each probe is a real connection, closed at once, so the server may see clients that send
    // nothing.
    while (tryConnect(port) != 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool connectionRefused(quint16 port) {
    return tryConnect(port) == ECONNREFUSED;
}

} // namespace kelvarin::test
