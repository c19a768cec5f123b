#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelvarin {

// One request as the command handler sees it.
struct HttpRequestInfo {
    QString method;     // as sent, e.g. "GET"
    QString version;    // the text after the request line's last space, e.g. "HTTP/1.1"
    QString path;       // the raw target before its first "?"
    QString query;      // the raw target after its first "?", undecoded
    QString rawParams;  // form-encoded body, "&", query (the "&" only when both are there)
    QStringList params; // rawParams cut at "&", "+" made blanks, then percent-decoded
    QString peer;       // the client's address, e.g. "127.0.0.1"
};

struct HttpAnswer {
    int status = 200;
    QString text;
};

// The way back for one request's answer: call it once, on the owning thread, at once or
// later (a light command answers when the line has taken it). Copies share the one
// answer; calls after the first are ignored. When the last copy goes unanswered, the
// request is answered 500, so that no client waits for ever.
class HttpReply {
public:
    explicit HttpReply(std::function<void(HttpAnswer)> send);
    void operator()(HttpAnswer answer) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct HttpLimits {
    std::size_t maxHeadBytes = 8 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;
    std::chrono::milliseconds readTimeout{10000};
    std::chrono::milliseconds writeTimeout{10000};
    int maxConnections = 512;
};

// A small HTTP/1.1 server: one request per connection, every answer "Connection: close".
// It listens on one I/O thread of its own and hands every event to the thread that owns
// this object (the main thread), one after another, without ever blocking either thread.
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr, HttpLimits limits = {});
    ~HttpServer() override; // stops

    void setPort(quint16 port);
    quint16 port() const;

    // Listens on every IPv4 address and, where the system has IPv6, every IPv6 address.
    // Throws StationError when either cannot listen, e.g. "Could not bind socket. Address
    // and port are already in use."; then nothing listens.
    void start();
    // Closes the listeners and every connection; handed-over work that has not run yet is
    // dropped. Safe to call when not running.
    void stop();
    bool active() const;

    // Run on the owning thread. onCommandGet answers through the reply, now or later; an
    // exception from it before it answers becomes a 500 answer carrying the exception's text.
    std::function<void()> onConnect;
    std::function<void(const HttpRequestInfo&, const HttpReply&)> onCommandGet;
    std::function<void()> onDisconnect;

    // Run on the I/O thread, before any hand-over: answers a request that only reads, from
    // what that thread may read; no answer hands the request to the owning thread as ever.
    // An exception from it counts as no answer. Set before start().
    std::function<std::optional<HttpAnswer>(const HttpRequestInfo&)> onRead;
    // Run on the owning thread after onRead answered a request, in order with the
    // connection events; nobody waits for it.
    std::function<void(const HttpRequestInfo&)> onReadServed;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kelvarin
