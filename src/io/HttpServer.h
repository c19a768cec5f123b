#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvarin {

// One request as the command handler sees it.
struct HttpRequestInfo {
    QString method;     // as sent, e.g. "GET"
    QString version;    // the text after the request line's last space, e.g. "HTTP/1.1"
    QString path;       // the raw target before its first "?"
    QString query;      // the raw target after its first "?", undecoded
    QString rawParams;  // form-encoded body, "&", query (the "&" only when both are there)
    QStringList params; // rawParams cut at "&", "+" made blanks, then percent-decoded
    // Beyond what the classic keys look at.
    QString peer;                          // the client's address, e.g. "127.0.0.1" or "::1"
    QByteArray body;                       // the body as sent, whatever its type
    QByteArray contentType;                // the first Content-Type field's value
    QByteArray authorization;              // the first Authorization field's value
    std::optional<QByteArray> lastEventId; // the first Last-Event-ID field's value
    // The fields a browser sends of itself, for the owner's rules about browsers. A field sent
    // more than once holds its values joined by ", ", as a list field would.
    std::optional<QByteArray> host;
    std::optional<QByteArray> origin;
    std::optional<QByteArray> fetchSite; // Sec-Fetch-Site
    bool fetchMetadata = false;          // any Sec-Fetch-* field was sent
    std::optional<QByteArray> userAgent;
    std::optional<QByteArray> referer;
    bool upgradeInsecure = false;      // an Upgrade-Insecure-Requests field was sent (navigations)
    std::optional<QByteArray> purpose; // Sec-Purpose or Purpose: the browser prefetches
    // What the owner's onRead decided about a request it hands over (of the owner's own type),
    // so that the owning thread does not decide again; empty when onRead did not look.
    std::any routed;
};

struct HttpAnswer {
    HttpAnswer() = default;
    HttpAnswer(int status, QString text) : status(status), text(std::move(text)) {}

    int status = 200;
    QString text; // the classic answer: sent as ISO-8859-1 "text/html"
    // When set, the answer carries `body` as it is with this Content-Type instead of `text`.
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // further fields, e.g. Allow
    // The request subscribes to the server's events (publishEvent): the connection stays
    // open and carries them as Server-Sent Events. Only from onRead.
    bool eventStream = false;
    // When set, the answer is what this makes, on one of the server's answer workers and
    // never on its I/O thread (a page of files read); the fields above are not sent. With
    // HttpLimits::maxWorkerJobs already running or waiting, the request is answered 503
    // with Retry-After instead. It must own what it reads: it runs after the request's
    // handlers have returned.
    std::function<HttpAnswer()> work;
};

// One answer as it left, told on the I/O thread: the request's path (empty when the request
// could not be read), the status, and the time from the request's last byte to the answer's
// last byte (none for an event stream, told when it opens).
struct HttpAnswered {
    std::string_view path;
    int status = 0;
    std::optional<std::chrono::nanoseconds> duration;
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
    // Server-Sent Events: subscribers at most, the events kept for a reconnecting client,
    // the bytes waiting for one subscriber before it is dropped, and the comment that keeps
    // a quiet stream alive.
    int maxSubscribers = 64;
    std::size_t eventRing = 1000;
    std::size_t subscriberBufferBytes = 64 * 1024;
    std::chrono::milliseconds heartbeat{15000};
    // Answers made off the I/O thread (HttpAnswer::work): the workers, and the jobs running
    // or waiting at most. A request waiting for a worker costs no thread and no churn; past
    // the cap a client that asks again at once would.
    int answerWorkers = 2;
    int maxWorkerJobs = 64;
};

// What the owner tells the server of its own interface: the server knows no path, no body
// format and no parameter name of its own. Set before start().
struct HttpServerOptions {
    // The requests that reach the handlers whatever their method (which answer 405 where
    // they must), told from the request (its path, its fields); other requests with a
    // method other than GET, HEAD and POST get the classic empty 200 without reaching them.
    // None: every request is classic.
    std::function<bool(const HttpRequestInfo& request)> takesEveryMethod;
    // The answer the server makes on its own when it refuses an event stream (too many
    // subscribers), from the status and the reason. None: the reason as the classic text.
    std::function<HttpAnswer(int status, const QString& text)> errorAnswer;
    // The query parameter that names the last event a client has seen, for clients that
    // cannot send the Last-Event-ID field. Empty: none.
    QString resumeKey;
    // The data of the "reset" event a reconnecting client gets when the events it missed
    // are no longer kept.
    QByteArray resetEventData = "missed events are no longer kept";
};

// GET, HEAD and POST in any letter case: the methods that reach the handlers on every path.
bool isClassicMethod(QStringView method);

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
    // The one address to listen on ("127.0.0.1", "::1", "192.168.5.10"); empty: every
    // address. Takes effect at the next start().
    void setBindAddress(const QString& address);
    // Takes effect at the next start().
    void setOptions(HttpServerOptions options);

    // Listens on every IPv4 address and, where the system has IPv6, every IPv6 address (or on
    // the bind address alone). Throws StationError when either cannot listen, e.g. "Could
    // not bind socket. Address and port are already in use."; then nothing listens.
    void start();
    // Closes the listeners and every connection; handed-over work that has not run yet is
    // dropped. Safe to call when not running.
    void stop();
    bool active() const;

    // Owning thread: adds an event (its type and one line of data) to the stream every
    // subscriber receives, numbered one up from the last; never waits for a socket. Events
    // are numbered and kept across stop() and start(). Returns the event's number.
    std::uint64_t publishEvent(std::string_view type, std::string_view data);
    // Any thread: the number of the last event published, 0 before the first.
    std::uint64_t lastEventId() const;
    // Subscribers connected now, for the metrics (any thread).
    int subscriberCount() const;

    // Run on the owning thread. onCommandGet answers through the reply, now or later; an
    // exception from it before it answers becomes a 500 answer carrying the exception's text.
    std::function<void()> onConnect;
    std::function<void(const HttpRequestInfo&, const HttpReply&)> onCommandGet;
    std::function<void()> onDisconnect;

    // Run on the I/O thread, before any hand-over: answers a request that only reads, from
    // what that thread may read; no answer hands the request to the owning thread as ever,
    // with what onRead put in its `routed`. An exception from it counts as no answer. Set
    // before start().
    std::function<std::optional<HttpAnswer>(HttpRequestInfo&)> onRead;
    // Run on the owning thread after onRead answered a request, in order with the
    // connection events; nobody waits for it.
    std::function<void(const HttpRequestInfo&)> onReadServed;
    // Run on the I/O thread after each answer (for metrics); must be cheap and not throw.
    // Set before start().
    std::function<void(const HttpAnswered&)> onAnswered;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kelvarin
